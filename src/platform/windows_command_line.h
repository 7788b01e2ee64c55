// The command line a Windows child is started with, built from a list of arguments. Windows
// hands a child one line, not a list; the child's C runtime splits it again, and a batch script's
// line is read by the command interpreter first. Plain text work, so it is built and tested on
// every platform.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Appends `arg` to `line` so that the C runtime's parser (and CommandLineToArgvW) gives it back
/// unchanged: quoted when it is empty or holds a blank, a tab, a line feed, a vertical tab or a
/// quote; inside quotes, a quote is escaped with a backslash, and backslashes are doubled where
/// they come before a quote, including the closing one.
void AppendQuotedArgument(std::wstring& line, std::wstring_view arg);

/// Appends the program's name as the first word of a command line: in quotes, as they are. The
/// C runtime takes the first word up to the next quote when it starts with one, with no escapes;
/// a file name holds no quote.
void AppendProgramName(std::wstring& line, std::wstring_view name);

/// Appends `arg` for a batch script, read first by the command interpreter (where & | < > ^ ( )
/// and % are special outside quotes, and % inside them too), then split into %1, %2 ... by the C
/// runtime's rules. Every argument that holds anything but letters, digits and the marks
/// # $ * + - . / : ? @ \ _ is quoted (so is an empty one, and one that ends in a backslash); a
/// quote inside is doubled, and each % is preceded by "%%cd:~," (an expansion to nothing) so
/// that the interpreter reads no variable name. The caller refuses line breaks, which a batch
/// script cannot receive.
void AppendBatchArgument(std::wstring& line, std::wstring_view arg);

}  // namespace platform
