#include "commit_proxy.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace xnltest::pg {
namespace {

constexpr int kPort = 5432;  // in a folder of its own
constexpr int kSliceMs = 50;
// A frame's type byte and length. The client's first (its startup) has no type byte;
// over a Unix socket libpq asks for no encryption before it.
constexpr int kHeader = 5;

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long Length(const std::string& buffer, std::size_t at) {
  long n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(buffer[at + static_cast<std::size_t>(i)]);
  return n;
}

// Whole frames taken off the front of a buffer: a type byte (none for the client's
// first) and a length that counts itself.
struct Frames {
  std::string buffer;
  bool untyped_first = false;
  // The next whole frame, or false.
  bool Next(char* type, std::string* frame) {
    const std::size_t header = untyped_first ? 4 : kHeader;
    if (buffer.size() < header) return false;
    const long length = Length(buffer, header - 4);
    const std::size_t whole = header - 4 + static_cast<std::size_t>(length);
    if (buffer.size() < whole) return false;
    *type = untyped_first ? '\0' : buffer[0];
    *frame = buffer.substr(0, whole);
    buffer.erase(0, whole);
    untyped_first = false;
    return true;
  }
};

// The NUL-ended string of a frame at `at`, and where the next begins.
std::string StringAt(const std::string& frame, std::size_t* at) {
  const std::size_t end = frame.find('\0', *at);
  if (end == std::string::npos) return {};
  std::string s = frame.substr(*at, end - *at);
  *at = end + 1;
  return s;
}

std::string Fatal() {
  std::string body;
  const auto field = [&](char code, const char* value) {
    body += code;
    body += value;
    body += '\0';
  };
  field('S', "FATAL");
  field('V', "FATAL");
  field('C', "57P01");
  field('M', "terminating connection due to administrator command");
  body += '\0';
  std::string frame = "E";
  const auto length = static_cast<unsigned long>(body.size() + 4);
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
  return frame + body;
}

}  // namespace

CommitProxy::CommitProxy(const std::string& cluster_uri, Plan plan) : plan_(plan) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(cluster_uri.c_str(), &why);
  std::string host;
  std::string port = std::to_string(kPort);
  for (PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0) host = o->val;
    if (std::strcmp(o->keyword, "port") == 0) port = o->val;
  }
  PQconninfoFree(options);
  PQfreemem(why);
  if (host.empty() || host[0] != '/') {
    error_ = "the cluster's URI names no socket folder: " + cluster_uri;
    return;
  }
  server_socket_ = host + "/.s.PGSQL." + port;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xnl-proxy.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error_ = "cannot make the proxy's folder";
    return;
  }
  folder_ = pattern;
  port_ = kPort;
  listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder_ + "/.s.PGSQL." + std::to_string(port_);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
    error_ = "cannot listen on " + path + ": " + std::strerror(errno);
    return;
  }
  acceptor_ = std::thread([this] { Accept(); });
}

CommitProxy::~CommitProxy() {
  ending_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::string CommitProxy::Through(const std::string& uri) const {
  // libpq takes the last of a setting given twice.
  const char joint = uri.find('?') == std::string::npos ? '?' : '&';
  std::string encoded;
  for (const char c : folder_) {
    if (c == '/') {
      encoded += "%2F";
    } else {
      encoded += c;
    }
  }
  return uri + joint + "host=" + encoded + "&port=" + std::to_string(port_);
}

void CommitProxy::Accept() {
  std::vector<std::thread> servers;
  while (!ending_) {
    pollfd fd{.fd = listener_, .events = POLLIN, .revents = 0};
    if (poll(&fd, 1, kSliceMs) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client >= 0) servers.emplace_back([this, client] { Serve(client); });
  }
  for (std::thread& t : servers) t.join();
}

void CommitProxy::Serve(int client) {
  const int server = Connect(server_socket_);
  if (server < 0) {
    close(client);
    return;
  }
  Frames from_client{.buffer = {}, .untyped_first = true};
  Frames from_server;
  std::map<std::string, std::string> statements;  // the client's statements by name
  bool wrote = false;        // the open transaction wrote with plan_.writes
  bool cut_commit = false;   // the client has sent the COMMIT to cut
  bool commit_sent = false;  // ... and the sync after it
  bool answered = false;     // the server's CommandComplete of it came
  bool done = false;
  bool client_spoke = false;  // since the server's last bytes
  const auto end = [&](bool fatal) {
    if (fatal) {
      const std::string frame = Fatal();
      WriteAll(client, frame.data(), frame.size());
    }
    cut_ = true;
    done = true;
  };
  char chunk[65536];
  const int severed = severed_;
  while (!done && !ending_ && severed_ == severed) {
    if (silent_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      continue;
    }
    pollfd fds[2] = {{.fd = client, .events = POLLIN, .revents = 0}, {.fd = server, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, kSliceMs) <= 0) continue;
    if (fds[0].revents) {
      const ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0 || !WriteAll(server, chunk, static_cast<std::size_t>(n))) break;
      client_spoke = true;
      from_client.buffer.append(chunk, static_cast<std::size_t>(n));
      char type = 0;
      std::string frame;
      while (from_client.Next(&type, &frame)) {
        std::size_t at = kHeader;
        if (type == 'P') {
          // Parse: the statement's name (empty: the unnamed one), then its text.
          const std::string name = StringAt(frame, &at);
          statements[name] = StringAt(frame, &at);
        } else if (type == 'B') {
          // Bind: the portal's name, then the statement's, named once or unnamed.
          StringAt(frame, &at);
          const std::string& query = statements[StringAt(frame, &at)];
          if (query.find(plan_.writes) != std::string::npos) wrote = true;
          if (query == "ROLLBACK") wrote = false;
          if (query == "COMMIT" && wrote) {
            wrote = false;
            if (!cut_ && ++commits_ == plan_.nth) cut_commit = true;
          }
        } else if (type == 'S' && cut_commit) {
          commit_sent = true;
        }
      }
    }
    if (fds[1].revents) {
      const ssize_t n = recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (client_spoke) ++turns_;
      client_spoke = false;
      from_server.buffer.append(chunk, static_cast<std::size_t>(n));
      char type = 0;
      std::string frame;
      while (!done && from_server.Next(&type, &frame)) {
        const bool commit_answer = cut_commit && type == 'C' && frame.compare(kHeader, 7, std::string("COMMIT\0", 7)) == 0;
        if (plan_.cut == Cut::kAfterCommitSent && commit_sent) {
          // Held back: the server commits, the client never hears of it. A server that
          // ends the connection itself has answered what came before COMMIT, in order,
          // and says FATAL in place of COMMIT's answer; a connection lost in between
          // loses all of it.
          if (commit_answer) answered = true;
          if (answered && type == 'Z') end(plan_.fatal);
          if (answered || !plan_.fatal) continue;
        }
        if (!WriteAll(client, frame.data(), frame.size())) {
          done = true;
          break;
        }
        if (plan_.cut == Cut::kAfterCommitAnswered && commit_answer) end(plan_.fatal);
      }
    }
  }
  close(client);
  close(server);
}

}  // namespace xnltest::pg
