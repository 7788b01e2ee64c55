#include "platform/windows_command_line.h"

namespace platform {

void AppendQuotedArgument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

void AppendProgramName(std::wstring& line, std::wstring_view name) {
  line += L'"';
  line += name;
  line += L'"';
}

void AppendBatchArgument(std::wstring& line, std::wstring_view arg) {
  static constexpr std::wstring_view kPlain = L"#$*+-./:?@\\_";
  bool quote = arg.empty() || arg.back() == L'\\';
  for (wchar_t c : arg) {
    const bool alphanumeric =
        (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    if (c < 0x80 && !alphanumeric && kPlain.find(c) == std::wstring_view::npos) quote = true;
    if (c < 0x20 || c == 0x7f) quote = true;
  }
  if (quote) line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') {
        line.append(backslashes, L'\\');
        line += L'"';
      } else if (c == L'%') {
        // "%%cd:~,%" then "%": the interpreter expands "%cd:~,%" to nothing and leaves one %.
        line += L"%%cd:~,";
      }
      backslashes = 0;
    }
    line += c;
  }
  if (quote) {
    line.append(backslashes, L'\\');
    line += L'"';
  }
}

}  // namespace platform
