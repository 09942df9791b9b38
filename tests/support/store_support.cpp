#include "store_support.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace xnltest {

std::string TestTmp() { return XNL_TEST_TMP; }

void SetUserVersion(const std::string& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string FreshStorePath(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + tag;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string path = TestTmp() + "/store-" + name + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return path;
}

std::unique_ptr<standin::Store> OpenStore(const std::string& path) {
  std::string error;
  auto store = standin::Store::Open(path, standin::Store::Access::kCreate, &error);
  EXPECT_TRUE(store) << error;
  return store;
}

standin::UpstreamRequest Relay(NvLong function, const Fields& items) {
  standin::UpstreamRequest r{function, {}, standin::Sent::kMore, {}};
  for (const standin::Item& i : ToItems(items)) {
    r.items.push_back(standin::SetValue{standin::SetValue::Kind::kText,
                                        standin::SetValue::Overload::kNone, i.number, 0, i.bytes});
  }
  return r;
}

standin::UpstreamRequest Numbers(NvLong function,
                                 const std::vector<std::pair<NvLong, NvLong>>& items) {
  standin::UpstreamRequest r{function, {}, standin::Sent::kMore, {}};
  for (const auto& [item, value] : items) {
    r.items.push_back(standin::SetValue{standin::SetValue::Kind::kLong,
                                        standin::SetValue::Overload::kLong, item, value,
                                        std::to_string(value)});
  }
  return r;
}

standin::Served ServeStored(standin::Store& store, NvLong func, const Fields& items) {
  standin::Module& module = LoadedModule();
  const standin::Registration* service = module.Find(func);
  if (!service) {
    ADD_FAILURE() << "no service registered for " << func;
    return {};
  }
  std::string error;
  EXPECT_TRUE(store.Begin(&error)) << error;
  standin::Served served =
      standin::Serve(module.record(), service->handler, func, ToItems(items), &store);
  EXPECT_TRUE(store.Commit(&error)) << error;
  return served;
}

std::string ItemBytes(const standin::Items& items, NvLong item) {
  const std::string* bytes = standin::FindItem(items, item);
  return bytes ? *bytes : "<absent>";
}

bool Registered(NvLong func) { return LoadedModule().Find(func) != nullptr; }

Child StartXnlHost(const std::vector<std::string>& args, bool pipe_out) {
  int fds[2] = {-1, -1};
  if (pipe_out && pipe(fds) != 0) return {};
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (pipe_out) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    std::string host = XNL_HOST_PATH;
    argv.push_back(host.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(host.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_out) {
    close(fds[1]);
    child.out = fds[0];
  }
  return child;
}

int WaitChild(const Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (child.out >= 0) close(child.out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::string> ReadLines(const Child& child, std::size_t n) {
  std::vector<std::string> lines;
  std::string pending;
  char buf[4096];
  while (lines.size() < n) {
    const ssize_t got = read(child.out, buf, sizeof buf);
    if (got <= 0) break;
    pending.append(buf, static_cast<std::size_t>(got));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

}  // namespace xnltest
