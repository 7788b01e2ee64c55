// A child program for the Windows process tests. The first argument names what it does:
//   args ...        prints each later argument as the C runtime split it, then as
//                   CommandLineToArgvW split it: "crt:[a]" and "api:[a]", one line each
//   exit N          ends with exit code N (decimal, may exceed 2^31)
//   out N / err N   writes N bytes to standard output / standard error
//   mixed N         writes N blocks of 64 KiB to standard error and to standard output in turn
//   echo TEXT       writes TEXT to standard output and to standard error
//   stdin           reads standard input to its end and prints how many bytes it held
//   handle H        prints "inherited" when H (decimal) is a set event of this process, else
//                   "none"
//   sleep MS        waits MS milliseconds
//   leave           starts "sleep 60000" of itself with its standard handles, prints that
//                   process's id and ends, leaving it behind holding the output
#include <windows.h>
// shellapi.h needs the declarations of windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed > 0 ? needed : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

void writeBytes(FILE* stream, unsigned long long count, char fill) {
  std::vector<char> block(65536, fill);
  while (count > 0) {
    const size_t n = count < block.size() ? static_cast<size_t>(count) : block.size();
    std::fwrite(block.data(), 1, n, stream);
    count -= n;
  }
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Bytes as written: no carriage return added before a line feed.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("crt:[%s]\n", argv[i]);
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 2; words != nullptr && i < count; ++i) {
      std::printf("api:[%s]\n", narrow(words[i]).c_str());
    }
    ::LocalFree(words);
    return 0;
  }
  if (mode == "exit" && argc == 3) return static_cast<int>(std::strtoul(argv[2], nullptr, 10));
  if ((mode == "out" || mode == "err") && argc == 3) {
    writeBytes(mode == "out" ? stdout : stderr, std::strtoull(argv[2], nullptr, 10),
               mode == "out" ? 'o' : 'e');
    return 0;
  }
  if (mode == "mixed" && argc == 3) {
    for (unsigned long i = std::strtoul(argv[2], nullptr, 10); i > 0; --i) {
      writeBytes(stderr, 65536, 'e');
      writeBytes(stdout, 65536, 'o');
    }
    return 0;
  }
  if (mode == "echo" && argc == 3) {
    std::fputs(argv[2], stdout);
    std::fputs(argv[2], stderr);
    return 0;
  }
  if (mode == "stdin") {
    char buffer[4096];
    size_t total = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) total += n;
    std::printf("%zu\n", total);
    return 0;
  }
  if (mode == "handle" && argc == 3) {
    const auto value = static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    // The parent's handle is a set event; any other object there is a handle of our own.
    const bool inherited =
        ::WaitForSingleObject(reinterpret_cast<HANDLE>(value), 0) == WAIT_OBJECT_0 &&
        ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    std::puts(inherited ? "inherited" : "none");
    return 0;
  }
  if (mode == "sleep" && argc == 3) {
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "leave") {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 102;
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
      return 103;
    }
    std::printf("%lu\n", info.dwProcessId);
    std::fflush(stdout);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
  }
  return 101;
}
