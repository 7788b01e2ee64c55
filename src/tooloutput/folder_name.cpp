#include "tooloutput/folder_name.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace tooloutput {

namespace {

// Longest file name that POSIX file systems and Windows (in UTF-16 units, never more than
// the UTF-8 bytes) both take.
constexpr std::size_t kMaxName = 255;
// What is kept of a longer name: room for "~" and 16 hex digits.
constexpr std::size_t kCutAt = kMaxName - 17;

// Names bridge itself uses inside ".bridge", compared without letter case (Windows ignores
// it, and the mapping is the same everywhere): the schema file, the run records that travel
// with the logs, and the planned jobs' states.
constexpr std::array<std::string_view, 3> kOwnNames = {"schema.json", "runs", "jobs"};

// Device names of Windows, which stand for the device with any extension too.
constexpr std::array<std::string_view, 8> kDeviceNames = {"con", "prn", "aux",    "nul",
                                                          "com", "lpt", "conin$", "conout$"};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool forbidden(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// True for a stem (the name before its first dot, trailing blanks dropped) that Windows reads
// as a device.
bool deviceStem(std::string_view stem) {
  const std::string folded = lower(stem);
  for (std::string_view device : kDeviceNames) {
    if (device == "com" || device == "lpt") {
      if (!folded.starts_with(device)) continue;
      const std::string_view digit = std::string_view(folded).substr(device.size());
      if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
      // Superscript one, two and three count as digits there.
      if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    } else if (folded == device) {
      return true;
    }
  }
  return false;
}

bool ownName(std::string_view name) {
  const std::string folded = lower(name);
  for (std::string_view own : kOwnNames) {
    if (folded == own) return true;
  }
  return false;
}

// Where the last character before the first dot begins, trailing blanks before the dot left
// out; npos when the name is no reserved one.
std::size_t reservedAt(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.empty()) return std::string_view::npos;
  if (!deviceStem(stem) && !ownName(name)) return std::string_view::npos;
  std::size_t last = stem.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(stem[last]) & 0xC0) == 0x80) --last;
  return last;
}

std::uint64_t hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string LogFolderName(std::string_view adapterName) {
  const std::size_t reserved = reservedAt(adapterName);
  std::string out;
  out.reserve(adapterName.size());
  std::string_view rest = adapterName;
  std::size_t cutEnd = 0;  // the longest prefix of whole characters and escapes within kCutAt
  while (!rest.empty()) {
    const std::size_t at = adapterName.size() - rest.size();
    std::size_t length = base::Utf8SequenceLength(rest);
    const auto c = static_cast<unsigned char>(rest[0]);
    const bool last = length == rest.size();
    if (length == 0) {
      appendEscaped(out, c);  // a byte of malformed UTF-8
      length = 1;
    } else if (at == reserved || (last && (c == ' ' || c == '.'))) {
      for (std::size_t i = 0; i < length; ++i)
        appendEscaped(out, static_cast<unsigned char>(rest[i]));
    } else if (length == 1 && (forbidden(c) || (c == '%' && rest.size() >= 3 && isHex(rest[1]) &&
                                                isHex(rest[2])))) {
      appendEscaped(out, c);
    } else {
      out.append(rest.substr(0, length));
    }
    if (out.size() <= kCutAt) cutEnd = out.size();
    rest.remove_prefix(length);
  }
  if (out.size() <= kMaxName) return out;
  static constexpr char kDigits[] = "0123456789abcdef";
  out.resize(cutEnd);
  out += '~';
  const std::uint64_t h = hash(adapterName);
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(h >> shift) & 0x0F];
  return out;
}

}  // namespace tooloutput
