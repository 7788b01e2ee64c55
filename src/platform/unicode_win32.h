// Text conversions between our UTF-8 and the UTF-16 of the Windows API, and the text of a system
// error code. Windows only; used by the *_win32.cpp files of this folder.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

/// `utf8` as UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);

/// `utf16` as UTF-8. Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

/// The system's one-line description of error `code` (from GetLastError), in English where the
/// system has it, without the closing full stop, with "the file" in the place that some texts
/// keep for a file name; "error N" when the system has no text.
std::string SystemErrorText(DWORD code);

/// The text of error `code` as the C library words it where the code has a counterpart among the
/// C library's error numbers ("No such file or directory" for ERROR_FILE_NOT_FOUND), so that the
/// common failures read the same on every platform; SystemErrorText for every other code.
std::string ErrorText(DWORD code);

}  // namespace platform
