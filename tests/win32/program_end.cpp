// What every Windows test program notes for wine-test, the runner CTest starts it with,
// in the file XNL_PROGRAM_NOTES names (compiled into each of them; see cmake/wine-test.in):
//
// - "fault ...": each hardware fault raised in the process, wherever, even one Windows
//   swallows, as it does a fault in a DLL's detach while the process ends. The line goes
//   to the standard error as well, with the faulting module and offset.
// - "teardown done": the program's own end is over, after every static destructor (the
//   module the tests loaded is freed there) and every other exit handler. What follows
//   is Windows ending the process.
//
// Before the second note the program waits, a bounded time, until each of its threads is
// running. Under Wine 8 (32-bit), a thread still starting when the process ends can take
// the process down with SIGSEGV: the signal that stops it reaches Wine's handler before
// the thread has set up what the handler reads, and the handler faults in turn.
// GoogleTest starts such a thread whenever a test first touches one of its thread-local
// values (a SCOPED_TRACE does): the watcher that frees them once the thread ends. A test
// of a few milliseconds on a loaded machine can be over before that thread has run.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kPatienceMs = 3000;

char g_notes[MAX_PATH] = "";
// Threads other than the first that have started and not yet ended.
LONG g_running = 0;

void Append(HANDLE to, const char* text) {
  DWORD written = 0;
  WriteFile(to, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void Note(const char* line) {
  if (!g_notes[0]) return;
  HANDLE file = CreateFileA(g_notes, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  Append(file, line);
  CloseHandle(file);
}

void AppendHex(char* to, std::size_t size, std::uintptr_t value) {
  char digits[2 + 2 * sizeof value + 1];
  char* p = digits + sizeof digits - 1;
  *p = '\0';
  do {
    *--p = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  std::strncat(to, p, size - std::strlen(to) - 1);
}

// Error-class exception codes are the faults (access violation, illegal instruction,
// stack overflow, ...); C++ exceptions of this toolchain are no Windows exceptions at all.
LONG CALLBACK NoteFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* e = pointers->ExceptionRecord;
  if ((e->ExceptionCode & 0xf0000000u) != 0xc0000000u) return EXCEPTION_CONTINUE_SEARCH;
  const auto at = reinterpret_cast<std::uintptr_t>(e->ExceptionAddress);
  char line[MAX_PATH + 128] = "fault ";
  AppendHex(line, sizeof line, e->ExceptionCode);
  std::strncat(line, " at ", sizeof line - std::strlen(line) - 1);
  AppendHex(line, sizeof line, at);
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(e->ExceptionAddress), &module) &&
      GetModuleFileNameA(module, path, sizeof path) > 0) {
    const char* name = std::strrchr(path, '\\');
    std::strncat(line, " in ", sizeof line - std::strlen(line) - 1);
    std::strncat(line, name ? name + 1 : path, sizeof line - std::strlen(line) - 1);
    std::strncat(line, "+", sizeof line - std::strlen(line) - 1);
    AppendHex(line, sizeof line, at - reinterpret_cast<std::uintptr_t>(module));
  }
  std::strncat(line, "\n", sizeof line - std::strlen(line) - 1);
  Append(GetStdHandle(STD_ERROR_HANDLE), "xnl-test: ");
  Append(GetStdHandle(STD_ERROR_HANDLE), line);
  Note(line);
  return EXCEPTION_CONTINUE_SEARCH;
}

// A thread passes its attach notification only once it is running.
void NTAPI CountThreads(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_running);
  if (reason == DLL_THREAD_DETACH) InterlockedDecrement(&g_running);
}

// The program's own TLS callback: mingw-w64's CRT lists the .CRT$XL* entries in the TLS
// directory, and Windows calls them for every thread of the process.
extern "C" __attribute__((used, section(".CRT$XLY")))
const PIMAGE_TLS_CALLBACK xnl_count_threads = CountThreads;

LONG OtherThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  LONG others = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ++others;
  }
  CloseHandle(snapshot);
  return others;
}

void AtProgramEnd() {
  const DWORD since = GetTickCount();
  while (OtherThreads() > InterlockedCompareExchange(&g_running, 0, 0) &&
         GetTickCount() - since < kPatienceMs) {
    Sleep(1);
  }
  Note("teardown done\n");
}

// Runs before any static object is built, so that AtProgramEnd runs after all of them are
// destroyed and after every other exit handler.
__attribute__((constructor(101))) void AtProgramStart() {
  if (const char* notes = std::getenv("XNL_PROGRAM_NOTES")) {
    std::strncat(g_notes, notes, sizeof g_notes - 1);
  }
  AddVectoredExceptionHandler(1, NoteFault);
  std::atexit(AtProgramEnd);
}

}  // namespace
