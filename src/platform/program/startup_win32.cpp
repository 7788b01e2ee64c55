// What every program of the project does on Windows before main, compiled into each program
// (through the platform_program target), never into a library.
//
// Standard output and standard error write their bytes unchanged: the C runtime would turn each
// "\n" into "\r\n", so the same line would reach a log or a pipe in two forms depending on the
// platform. The UTF-8 code page comes from the manifest (utf8_win32.rc) instead, as Windows reads
// it before any code runs.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const bool kUnchangedStandardStreams = [] {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace
