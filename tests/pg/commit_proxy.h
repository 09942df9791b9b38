// A forwarder between the store and the run's cluster, on a Unix socket of its own,
// that ends a connection at a chosen moment of a COMMIT: right after the client's
// COMMIT (and the sync after it) reached the server, or right after the server's answer to it
// reached the client; with the server's FATAL (57P01, as pg_terminate_backend and an
// immediate shutdown send it) or the socket's end alone. It reads the protocol's
// message frames only, so the moment is exact, not a matter of timing. It also counts
// the client's round trips (a plan whose nth is 0 cuts nothing and only counts), and
// can go silent, or end every connection, at a moment the test chooses.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace xnltest::pg {

class CommitProxy {
 public:
  enum class Cut {
    kAfterCommitSent,      // the server has COMMIT and answered it; the client gets no answer to it
    kAfterCommitAnswered,  // the client has COMMIT's CommandComplete, and nothing after it
  };
  struct Plan {
    Cut cut;
    bool fatal;  // a FATAL 57P01 before the end (a server that ends the connection itself)
    // The COMMIT cut is the nth of a transaction that wrote with a statement holding
    // this text (1: the first; 0: none).
    const char* writes = "record(family, key1, key2) VALUES";
    int nth = 1;
  };

  // Forwards to the cluster whose URI is given (its host= and port=).
  CommitProxy(const std::string& cluster_uri, Plan plan);
  ~CommitProxy();
  CommitProxy(const CommitProxy&) = delete;
  CommitProxy& operator=(const CommitProxy&) = delete;

  // Empty when it listens; otherwise why not.
  const std::string& error() const { return error_; }
  // The URI given, with host= and port= of the proxy instead.
  std::string Through(const std::string& uri) const;
  // Whether the cut was made.
  bool cut() const { return cut_; }
  // The round trips so far, over every connection: each time the server's bytes came
  // after the client's (the login's few included), as the client waited for them.
  long turns() const { return turns_; }
  // From now on nothing passes either way, and a connection made to the proxy (a cancel
  // request's) is taken and never answered: a network cut, or a pooler stopped.
  void Silence() { silent_ = true; }
  // Ends every connection open now (the socket's end both ways, no word why), as a
  // network that drops them does; a connection made later passes.
  void Sever() { ++severed_; }

 private:
  void Accept();
  void Serve(int client);

  Plan plan_;
  std::string server_socket_;  // the cluster's socket file
  std::string folder_;
  int port_ = 0;
  int listener_ = -1;
  std::string error_;
  std::atomic<bool> ending_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> severed_{0};
  std::atomic<int> commits_{0};
  std::atomic<long> turns_{0};
  std::thread acceptor_;
};

}  // namespace xnltest::pg
