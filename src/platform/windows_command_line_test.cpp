#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct LineCase {
  std::vector<std::wstring> args;
  std::wstring line;  // what follows the program's name
};

std::wstring lineOf(const std::vector<std::wstring>& args, bool batch) {
  std::wstring line;
  AppendProgramName(line, L"C:\\Program Files\\tool.exe");
  for (const std::wstring& arg : args) {
    line += L' ';
    batch ? AppendBatchArgument(line, arg) : AppendQuotedArgument(line, arg);
  }
  return line;
}

TEST(WindowsCommandLine, ArgumentsComeBackFromTheRuntimesSplit) {
  const LineCase cases[] = {
      {{L"plain", L"a-b.c"}, LR"(plain a-b.c)"},
      {{L""}, LR"("")"},
      {{L"two words", L"tab\there"}, L"\"two words\" \"tab\there\""},
      {{LR"(say "hi")"}, LR"("say \"hi\"")"},
      // Backslashes are doubled only before a quote, the closing one included.
      {{LR"(C:\dir\)"}, LR"(C:\dir\)"},
      {{LR"(C:\my dir\)"}, LR"("C:\my dir\\")"},
      {{LR"(a\"b)"}, LR"("a\\\"b")"},
      {{L"%PATH%", L"a&b"}, LR"(%PATH% a&b)"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(lineOf(c.args, false), L"\"C:\\Program Files\\tool.exe\" " + c.line);
  }
}

TEST(WindowsCommandLine, BatchArgumentsAreSafeFromTheInterpreter) {
  const LineCase cases[] = {
      {{L"plain", L"C:\\dir\\file.txt", L"*.c"}, LR"(plain C:\dir\file.txt *.c)"},
      {{L""}, LR"("")"},
      {{L"a&b", L"x|y", L"(z)", L"^"}, LR"x("a&b" "x|y" "(z)" "^")x"},
      {{LR"(say "hi")"}, LR"("say ""hi""")"},
      {{L"%PATH%"}, LR"("%%cd:~,%PATH%%cd:~,%")"},
      {{L"dir\\"}, LR"("dir\\")"},
      {{L"!bang!"}, LR"("!bang!")"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(lineOf(c.args, true), L"\"C:\\Program Files\\tool.exe\" " + c.line);
  }
}

}  // namespace
}  // namespace platform
