// The SQLite engine: one connection to the store's file, which open.cpp opened and
// checked; its Keeper (sql_keeper.cpp) and reads (reads.cpp).
#pragma once

#include <atomic>

#include "engine_interface.h"
#include "open.h"
#include "sql_keeper.h"

namespace standin::store::sqlite {

// Opens the file at path (open.h's OpenFile) as the store's engine.
std::unique_ptr<Engine> OpenEngine(const std::string& path, Access access, int busy_timeout_ms,
                                   std::string* error, Refused* why);

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(OpenedFile file);
  ~SqliteEngine() override;

  // The request's transaction (engine.cpp).
  bool Begin() override;
  Committed Commit() override;
  void Interrupt() noexcept override;
  void Rollback() override;
  bool Mark() override;
  bool Release() override;
  bool Undo(Failure failed) override;
  Keeper& keeper() override { return keeper_; }

  // Reading what is kept (reads.cpp).
  bool EachRecord(const Family& f, const ReadOf& read,
                  const std::function<bool(const Record&)>& each) override;
  bool FindRecord(const Family& f, const Key& key, std::optional<Record>* found) override;
  bool TradingYears(std::vector<NvLong>* years) override;
  bool TradingDays(NvLong year, std::vector<TradingDay>* days) override;
  bool EachLogEntry(Log log, const ReadOf& read,
                    const std::function<bool(const LogEntry&)>& each) override;

  bool failed() const override { return db_->failed() || overtaken_ || changed_ || moved_; }
  Fault fault() const override;
  void Clear() override;
  void SetBusyTimeout(int ms) override;

  // Copying a whole store (copy.cpp).
  bool Export(CopySink& sink) override;
  bool LockToCopyInto(Holdings* held) override;
  bool Import(const std::function<bool(CopySink&)>& fill) override;
  bool Unmake(std::string* left) override;

 private:
  // Whether what a read gave so far is the file as it was when the read began: false
  // when the connection failed, or a writer opened or changed a file read as immutable
  // (a failure then is the writer's change, not the file's).
  bool Whole();
  // Whether the path no longer names the file opened to write (moved, removed, replaced).
  bool Moved() const;
  // The file moved: nothing of this connection's -wal is left at the path, where another
  // store's reader or writer would take it for its own.
  void LeaveMovedFile();
  // After a kept commit: the -wal checkpointed once it passes its bound (SQLite's own
  // checkpoint would run inside COMMIT, whose failure would then read as the commit's).
  void Checkpoint();
  static int NoteWal(void* self, sqlite3* db, const char* name, int frames);

  std::unique_ptr<BusyWait> busy_;  // outlives the connection, whose wait it is
  ReadLock lock_;                   // outlives the connection too
  std::unique_ptr<Db> db_;
  SqlKeeper keeper_;
  std::string watch_;  // a file read as immutable: the -wal whose coming ends the reads
  std::string path_;
  FileState state_;          // the file as opened
  bool overtaken_ = false;   // that -wal came during a read
  bool changed_ = false;     // the file read as immutable changed during a read
  bool reading_ = false;     // opened only to read
  bool moved_ = false;       // the file opened to write is no longer at its path
  bool left_ = false;        // it was found so: what its -wal leaves at the path goes at the end
  int wal_frames_ = 0;       // the -wal's frames after the last commit
  // A write transaction is open (BEGIN IMMEDIATE took the lock): read by Interrupt on
  // another thread.
  std::atomic<bool> writing_{false};
  // Clears it as the commit ends, however it ends.
  struct Writing {
    explicit Writing(std::atomic<bool>& w) : writing(w) {}
    ~Writing() { writing = false; }
    std::atomic<bool>& writing;
  };
};

}  // namespace standin::store::sqlite
