#include "io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include "standard_error.h"
#include "status.h"
#include "stops.h"

namespace xnlhost {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The output buffer's room kept from result to result.
constexpr std::size_t kMostKeptRoom = 16 * kChunk;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Marks[] = {"\xFF\xFE", "\xFE\xFF"};
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr long kCasesPerClockLook = 64;

#if defined(_WIN32)
int ReadSome(int fd, char* to, std::size_t n) { return _read(fd, to, static_cast<unsigned>(n)); }
int WriteSome(int fd, const char* from, std::size_t n) {
  return _write(fd, from, static_cast<unsigned>(n));
}
bool IsTerminal(int fd) { return _isatty(fd) != 0; }
// Binary mode keeps Windows from translating line ends or taking a Ctrl-Z byte as the end of the
// file.
constexpr int kReadFlags = _O_RDONLY | _O_BINARY;
#else
long ReadSome(int fd, char* to, std::size_t n) { return read(fd, to, n); }
long WriteSome(int fd, const char* from, std::size_t n) { return write(fd, from, n); }
bool IsTerminal(int fd) { return isatty(fd) != 0; }
constexpr int kReadFlags = O_RDONLY;
#endif

// How a first line shows that its file is UTF-16 (a byte-order mark, or a NUL byte in
// every other place of its first characters), or null.
const char* Utf16Sign(std::string_view line) {
  for (const std::string_view mark : kUtf16Marks) {
    if (line.substr(0, mark.size()) == mark) return "it begins with a UTF-16 byte-order mark";
  }
  const auto nul = [&](std::size_t i) { return line[i] == '\0'; };
  // Plain ASCII in UTF-16 shows this: the bytes 7B 00 22 00 have NUL at places 1 and 3 but not at
  // 0 and 2. Four bytes are needed to see the pattern repeat.
  if (line.size() >= 4 && nul(0) != nul(1) && nul(0) == nul(2) && nul(1) == nul(3))
    return "every other byte of its first line is NUL";
  return nullptr;
}

}  // namespace

void HoldClosedStandardStreams() {
#if !defined(_WIN32)
  // Going upwards matters: open gives the lowest free number, so it normally lands on fd itself
  // and must stay open. Only a different number is duplicated and closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
#endif
}

bool ReaderWentAway(int error_number) { return error_number == EPIPE; }

void Output::Wrote() {
  if (buffer_.size() >= kChunk) Flush();
}

bool Output::Flush() {
  if (failed()) return false;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const auto n = WriteSome(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && closed_pipe_ == ClosedPipe::kEnds && ReaderWentAway(errno)) std::exit(kStatusClosedPipe);
    if (n <= 0) {
      error_ = std::string("cannot write the output: ") + std::strerror(n < 0 ? errno : ENOSPC);
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  // The room a long result took is given back once it is out.
  if (buffer_.capacity() > kMostKeptRoom) std::string().swap(buffer_);
  return true;
}

LineReader::LineReader(int fd, std::string name, std::size_t limit, Output* output)
    : fd_(fd), name_(std::move(name)), limit_(limit), output_(output), buffer_(kChunk) {
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  terminal_ = IsTerminal(fd_);
}

bool LineReader::Fill() {
  if (at_end_ || !error_.empty()) return false;
  // Unread bytes move to the front to make room, so a line Next gave earlier is no longer valid
  // after this.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Doubles up to a cap just above the limit. With a limit of 100000, a full 65536 becomes 131072,
  // the cap being 165537; an unfinished line filling that is over the limit, and Next drops it
  // instead of growing further.
  if (end_ == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, limit_ + 1 + kChunk));
  if (output_) output_->Flush();
  for (;;) {
    // Looked at again after an interrupted read, so a signal that breaks a waiting read ends it
    // here.
    if (StopSignal() != 0) {
      stopped_ = true;
      return false;
    }
    const auto n = ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = "cannot read " + name_ + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

void LineReader::Release() {
  if (buffer_.size() <= kChunk) return;
  std::vector<char> rest(std::max(kChunk, end_ - begin_));
  std::memcpy(rest.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  buffer_.swap(rest);
}

bool LineReader::Buffered() const {
  if (stopped_ || !error_.empty()) return false;
  if (regular_ && !at_end_) return true;
  if (begin_ == end_) return false;
  return at_end_ || std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
}

LineReader::Got LineReader::Next(std::string_view* line) {
  for (;;) {
    if (stopped_) return Got::kStopped;
    const char* data = buffer_.data();
    const void* newline = std::memchr(data + begin_, '\n', end_ - begin_);
    std::size_t stop = newline ? static_cast<const char*>(newline) - data : end_;
    if (!newline && end_ - begin_ > limit_) {
      // Too long: drop what is read up to the line's end, piece by piece.
      ++number_;
      for (;;) {
        begin_ = end_;
        // Input that ends inside an overlong line still reports that line; the following call
        // gives kEnd.
        if (!Fill()) return stopped_ ? Got::kStopped : error_.empty() ? Got::kTooLong : Got::kError;
        if (const void* end = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_)) {
          begin_ = static_cast<const char*>(end) - buffer_.data() + 1;
          return Got::kTooLong;
        }
      }
    }
    if (!newline && !at_end_) {
      // A false Fill without an error means the end or a stop; the next turn of the loop tells
      // which.
      if (!Fill() && !error_.empty()) return Got::kError;
      continue;
    }
    if (!newline && begin_ == end_) return Got::kEnd;
    std::string_view text(data + begin_, stop - begin_);
    // Moved on before the checks below, so a line refused as too long is already passed.
    begin_ = newline ? stop + 1 : end_;
    ++number_;
    if (number_ == 1) {
      if (const char* sign = Utf16Sign(text)) {
        error_ = "cannot read " + name_ + ": it is UTF-16 text (" + sign +
                 "); case lines are UTF-8 (iconv -f UTF-16 -t UTF-8 converts it)";
        return Got::kError;
      }
      if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Catches a long line that arrived whole with its newline, which the skipping above does not
    // see. The byte-order mark and the \r are not counted.
    if (text.size() > limit_) return Got::kTooLong;
    *line = text;
    return Got::kLine;
  }
}

std::unique_ptr<LineReader> LineReader::Open(const std::string& path, std::size_t limit,
                                             Output* output, std::string* error) {
  if (path.empty() || path == "-")
    return std::make_unique<LineReader>(0, "standard input", limit, output);
  const std::string folder = "cannot read " + path + ": it is a folder, not a file of case lines";
  const auto is_folder = [](const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFDIR; };
  struct stat st {};
  const int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) {
    // Saved first, because stat may overwrite errno.
    const int why = errno;
    // Windows refuses to open a folder at all.
    *error = stat(path.c_str(), &st) == 0 && is_folder(st) ? folder
                                                           : "cannot read " + path + ": " + std::strerror(why);
    return nullptr;
  }
  // Elsewhere a folder opens for reading without complaint, so the open descriptor is checked too.
  if (fstat(fd, &st) == 0 && is_folder(st)) {
    *error = folder;
    close(fd);
    return nullptr;
  }
  return std::make_unique<LineReader>(fd, path, limit, output);
}

// Results on the same terminal would be torn by the progress line: there they are
// the progress.
Progress::Progress()
    : shown_(IsTerminal(2) && !IsTerminal(1)),
      start_(std::chrono::steady_clock::now()),
      next_(start_ + kProgressEvery) {}

void Progress::Done() {
  ++cases_;
  // The clock is read once in 64 cases, to keep its cost off each case.
  if (!shown_ || cases_ % kCasesPerClockLook != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kProgressEvery;
  Show();
}

void Progress::Show() {
  // The rate is the average since the start: 500 cases in 2 seconds show as 250 cases/s.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char figures[64];
  std::snprintf(figures, sizeof figures, "%ld cases, %.0f cases/s ", cases_,
                seconds > 0 ? static_cast<double>(cases_) / seconds : 0.0);
  TellInPlace(figures);
}

void Progress::Finish() {
  if (!shown_ || cases_ == 0) return;
  // Shown whatever the interval, since Done may have passed over the last cases: after 100, it
  // last looked at 64.
  Show();
  EndInPlace();
}

}  // namespace xnlhost
