#include "pager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#if !defined(_WIN32)
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace xnlhost {
namespace {

constexpr const char* kPagerVariables[] = {"XNL_PAGER", "PAGER"};
constexpr const char* kDefaultPager = "less -FRS";
constexpr const char* kPagedCommands[] = {"show", "log", "services", "describe", "help"};

#if !defined(_WIN32)
// Whether a program of that name is on the PATH, so that the default pager, where it is
// missing, leaves the output printed directly.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder = folders.substr(at, end - at);
    if (access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}
#endif

}  // namespace

bool Paged(const char* command) {
  for (const char* paged : kPagedCommands)
    if (std::strcmp(paged, command) == 0) return true;
  return false;
}

std::unique_ptr<Pager> Pager::Start() {
#if defined(_WIN32)
  return nullptr;  // no pager is started there: the output is printed directly
#else
  if (!isatty(1)) return nullptr;
  std::string pager;
  bool chosen = false;
  for (const char* variable : kPagerVariables) {
    if (const char* value = std::getenv(variable)) {
      pager = value;
      chosen = true;
      break;
    }
  }
  if (!chosen) {
    if (!OnPath("less")) return nullptr;
    pager = kDefaultPager;
  }
  // An empty pager, or cat, is none: as git reads it.
  if (pager.find_first_not_of(" \t") == std::string::npos || pager == "cat") return nullptr;
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  std::string sh = "/bin/sh", dash_c = "-c";
  char* argv[] = {sh.data(), dash_c.data(), pager.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (spawned != 0) {
    close(ends[1]);
    return nullptr;
  }
  std::cout.flush();
  std::fflush(stdout);
  dup2(ends[1], 1);
  close(ends[1]);
  return std::unique_ptr<Pager>(new Pager(pid));
#endif
}

Pager::~Pager() {
#if !defined(_WIN32)
  std::cout.flush();
  std::fflush(stdout);
  close(1);  // the pager's end of input
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
  }
#endif
}

}  // namespace xnlhost
