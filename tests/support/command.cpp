/*
 * Runs shell command lines and hands back their exit status with what they printed. Standard error
 * goes to a file named from base and is read back once the command has ended, so runs that overlap
 * need different bases.
 */
#include "command.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace xnltest {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CommandRun RunCommand(const std::string& command, const std::string& base) {
  std::string line = command + " > \"" + base + ".out\" 2> \"" + base + ".err\"";
#if defined(_WIN32)
  // cmd /c drops the first and the last quote of a line that starts with one.
  line = "\"" + line + "\"";
#endif
  int status = std::system(line.c_str());
#if !defined(_WIN32)
  // POSIX gives a wait status here: exit code 3 arrives as 768 and becomes 3, while a shell ended
  // by a signal becomes -1.
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return CommandRun{status, ReadFile(base + ".out"), ReadFile(base + ".err")};
}

#if !defined(_WIN32)
CommandRun RunIntoClosedPipe(const std::string& command, const std::string& base) {
  constexpr int kSignalStatusBase = 128;
  const std::string err = base + ".err";
  int fds[2];
  if (pipe(fds) != 0) return CommandRun{-1, "", "<no pipe>"};
  // Closed before the fork, so neither process holds a reading end and the command's first write
  // already fails.
  close(fds[0]);
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec, so the default action is restored first.
    signal(SIGPIPE, SIG_DFL);
    dup2(fds[1], STDOUT_FILENO);
    const int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(to, STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  // SIGPIPE is signal 13, so a shell it ends gives 128 + 13 = 141.
  status = WIFSIGNALED(status) ? kSignalStatusBase + WTERMSIG(status) : WEXITSTATUS(status);
  return CommandRun{status, "", ReadFile(err)};
}
#endif

}  // namespace xnltest
