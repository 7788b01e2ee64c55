// The name of an adapter's log folder under ".bridge", made from the adapter's name.
#pragma once

#include <string>
#include <string_view>

namespace tooloutput {

/// The folder name under ".bridge" for the adapter `adapterName`. Adapter names come from files
/// and may be any text; the folder name is one that every supported platform can make, that
/// holds no path separator and never names one of bridge's own files there. A name that is
/// safe already is its own folder name. Otherwise, byte by byte, "%" and two upper-case hex
/// digits stand for:
///  - a byte a platform forbids in a file name: the control characters (below 0x20), / \ : * ?
///    " < > |, and the bytes of malformed UTF-8;
///  - a "%" that two hex digits follow, so that no two names share a folder;
///  - a space or dot at the end (Windows drops them), so "." and ".." are no longer themselves;
///  - the last character before the first dot of a reserved name: a device name of Windows (con,
///    prn, aux, nul, com0-9, lpt0-9, com and lpt with a superscript digit, conin$, conout$),
///    trailing blanks before the dot ignored, or one of bridge's own files ("schema.json");
///    letter case ignored in both.
/// The empty name gives the empty text, which names no folder. A result longer than 255 bytes is
/// cut at 238 bytes (never inside a character or a "%XX") and ends with "~" and 16 hex digits of a
/// hash of the whole name. The same on every platform, so that the logs of a run look alike
/// everywhere.
std::string LogFolderName(std::string_view adapterName);

}  // namespace tooloutput
