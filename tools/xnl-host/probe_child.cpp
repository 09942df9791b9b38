/*
 * Gives describe its probing bound and, on Windows, a callback that probes one function in a
 * second process of this program. The callback builds a command line, starts the child with its
 * standard output on a pipe, collects the report on a thread while it waits, and ends a child that
 * overruns. A failed start, a timeout or a crash is told through why; what was printed before a
 * timeout or crash is still returned.
 */
#include "probe_child.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <thread>
#endif

namespace xnlhost {

#ifdef _WIN32
namespace {

// The exceptions a crashed process ends with are NTSTATUS codes of the error class.
constexpr DWORD kFirstErrorStatus = 0xC0000000;

// Converts in two calls, the first to measure and the second to fill. An empty text returns early
// because MultiByteToWideChar fails on a length of 0.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted, a backslash before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is doubled only before a quote, with one more to escape the quote
    // itself: one backslash and a quote become three and a quote. Before other characters the run
    // stays as it is.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so a trailing run is doubled as well; otherwise a folder ending in
  // a backslash would escape that quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Starts this program again for one function's report, reads what it prints, and ends it
// at the bound.
std::string StartChild(const std::string& module, NvLong func, int seconds, std::string* why) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A length equal to the buffer's size means the path was cut.
  if (length == 0 || length == MAX_PATH) {
    *why = "not probed: this program's own path is unknown";
    return "";
  }
  std::wstring line = Quoted(self) + L" describe";
  if (!module.empty()) line += L" --module " + Quoted(Wide(module));
  line += L" " + Wide(kChildReportOption) + L" " + std::to_wstring(func) + L" --seconds " +
          std::to_wstring(seconds);

  SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
    *why = "not probed: no pipe to the child (error " + std::to_string(GetLastError()) + ")";
    return "";
  }
  // Both ends were created inheritable; the child needs just the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, hence the mutable data().
  const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &child);
  // The parent's copy must go before reading: while it is open, ReadFile sees no end of the pipe
  // and the join below would hang.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    *why = "not probed: the child did not start (error " + std::to_string(GetLastError()) + ")";
    return "";
  }
  // The pipe is read beside the wait, so a child that prints much never blocks on it.
  std::string report;
  std::thread reader([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) report.append(buffer, n);
  });
  const bool ended = WaitForSingleObject(child.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(child.hProcess, 1);
    // TerminateProcess returns before the process is gone; this wait makes sure it has ended.
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  // The thread writes report and uses read_end, so it must finish before either is touched.
  reader.join();
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(read_end);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // The timeout is tested first, since a child ended here has exit status 1, which would not count
  // as a crash. Other statuses below the error class leave why unset.
  if (!ended) {
    *why = "no answer within " + std::to_string(seconds) + " s";
  } else if (status >= kFirstErrorStatus) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    *why = std::string("crashed (exception ") + code + ")";
  }
  return report;
}

}  // namespace
#endif

describe::ProbeOptions ProbeOptionsFor(const Options& options) {
  describe::ProbeOptions probe;
  if (options.probe_seconds > 0) probe.seconds = options.probe_seconds;
#ifdef _WIN32
  // The module path is captured by value, so the callback does not depend on options staying
  // alive.
  probe.child = [module = options.module](NvLong func, int seconds, std::string* why) {
    return StartChild(module, func, seconds, why);
  };
#endif
  return probe;
}

}  // namespace xnlhost
