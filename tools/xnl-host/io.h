// xnl-host's input and output: case lines read in bounded pieces, results written
// through one buffer, and the progress a person at a terminal sees.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xnlhost {

// A standard stream that was closed (`>&-`) is held by /dev/null, read-only, so no file
// the command opens takes its place: writing the output then fails, and says so.
void HoldClosedStandardStreams();

// Whether the last write failed because its reader went away (EPIPE: SIGPIPE is ignored).
bool ReaderWentAway(int error_number);

// Where a run must stop: a message naming the cause, for standard error.
struct IoError {
  std::string message;
};

// Results go out through one buffer. Before the input is read further the buffer is
// written out, so a program that sends a case and waits for its result gets it.
class Output {
 public:
  static constexpr int kStandardOutput = 1;
  // What a closed pipe does to a command: a write error like any other (run and call,
  // which say what the store kept), or the end of the process, with no message and
  // kStatusClosedPipe (every command that keeps nothing).
  enum class ClosedPipe { kFails, kEnds };
  explicit Output(int fd = kStandardOutput, ClosedPipe closed_pipe = ClosedPipe::kFails)
      : fd_(fd), closed_pipe_(closed_pipe) {}
  std::string& buffer() { return buffer_; }  // append, then call Wrote
  void Wrote();
  // Writes the buffer out; false (with error() set) when the device refuses it.
  bool Flush();
  // Forgets what the buffer holds.
  void Drop() { buffer_.clear(); }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  ClosedPipe closed_pipe_;
  std::string buffer_;
  std::string error_;
};

// Case lines of a file or standard input. A line longer than the limit is skipped
// in pieces, never held whole.
class LineReader {
 public:
  // Opens FILE ("-" or empty: standard input); output is written out before each read.
  // Null with *error set (naming the path and the system's reason) when it cannot be
  // read, or is a folder.
  static std::unique_ptr<LineReader> Open(const std::string& path, std::size_t limit,
                                          Output* output, std::string* error);
  // name is how messages call the input.
  LineReader(int fd, std::string name, std::size_t limit, Output* output);

  enum class Got { kLine, kTooLong, kEnd, kError, kStopped };
  // The next line, without its end (\n or \r\n); a byte-order mark before the first
  // line is skipped. kError leaves error() naming the input and the system's reason (or
  // that it is UTF-16); kStopped: a stop was asked (StopSignal) before the line came.
  Got Next(std::string_view* line);
  // Whether the next line is already read, or (a regular file's) can be read without
  // waiting, so that Next gives it without waiting for the input.
  bool Buffered() const;
  // Whether the input is a terminal (a person types the lines).
  bool terminal() const { return terminal_; }
  // Gives back the room a long line took, once the caller is done with it (the view
  // Next gave is then gone): a line is held once while it is served, not beside it.
  void Release();
  long number() const { return number_; }
  const std::string& name() const { return name_; }
  std::size_t limit() const { return limit_; }
  const std::string& error() const { return error_; }

 private:
  bool Fill();  // false at the end of the input or on an error
  int fd_;
  std::string name_;
  std::size_t limit_;
  Output* output_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  long number_ = 0;
  bool at_end_ = false;
  bool stopped_ = false;
  bool regular_ = false;   // a regular file: a read never waits for a writer
  bool terminal_ = false;
  std::string error_;
};

// Cases done and their rate on standard error, only while it is a terminal.
class Progress {
 public:
  Progress();
  void Done();    // one more case
  void Finish();  // the last figures, on a line of their own
 private:
  void Show();
  bool shown_;
  long cases_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace xnlhost
