#include "command.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#  include <sys/wait.h>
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
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return CommandRun{status, ReadFile(base + ".out"), ReadFile(base + ".err")};
}

}  // namespace xnltest
