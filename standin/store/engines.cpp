// The engine table: the one place that knows the engines, a row each.
//
// Adding an engine: README.md beside this file says what a third one touches.
#include "engines.h"

#if defined(XNL_STORE_PG_BUILT)
#  include <dlfcn.h>
#  include <unistd.h>

#  include <climits>
#  include <cstdlib>

#  include "engine_abi.h"
#endif
#include <span>


#if defined(XNL_STORE_SQLITE_BUILT)
#  include "pg/schemes.h"
#  include "sqlite/engine.h"
#endif

namespace standin::store {
namespace {

#if defined(XNL_STORE_SQLITE_BUILT)

bool AnyName(std::string_view) { return true; }
bool NoSecret(const std::string&) { return false; }
std::string AsGiven(const std::string& name) { return name; }

#  if defined(XNL_STORE_PG_BUILT)
// The PostgreSQL engine, libxnl_store_pg.so: beside the program, or beside the library
// that holds the store; XNL_STORE_PG_ENGINE names another (tests use it).
constexpr const char* kPgLibrary = "libxnl_store_pg.so";
constexpr const char* kPgLibraryVariable = "XNL_STORE_PG_ENGINE";

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where the library may be, in the order tried.
std::vector<std::string> PgCandidates() {
  if (const char* named = std::getenv(kPgLibraryVariable); named && *named) return {named};
  std::vector<std::string> folders;
  char program[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  if (n > 0) folders.push_back(FolderOf(std::string(program, static_cast<std::size_t>(n))));
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AnyName), &info) && info.dli_fname && std::string(info.dli_fname).find('/') != std::string::npos) {
    if (char* resolved = realpath(info.dli_fname, nullptr)) {
      const std::string folder = FolderOf(resolved);
      std::free(resolved);
      if (folders.empty() || folders.front() != folder) folders.push_back(folder);
    }
  }
  std::vector<std::string> candidates;
  for (const std::string& folder : folders) candidates.push_back(folder + "/" + kPgLibrary);
  return candidates;
}

#  endif

// Loads the library once (the first store named for it); its entry, or null with
// *error saying what is missing.
const EngineEntry* LoadPg(std::string* error) {
#  if !defined(XNL_STORE_PG_BUILT)
  *error = "this build has no PostgreSQL engine (it was built without libpq)";
  return nullptr;
#  else
  const std::vector<std::string> candidates = PgCandidates();
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      const std::string said = why ? why : "?";
      *error = "its PostgreSQL engine " + path + " cannot be loaded: " + said +
               (said.find("libpq") != std::string::npos ? " (install libpq: Debian's libpq5)" : "");
      return nullptr;
    }
    using Entry = const EngineLibrary* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(library, kEntrySymbol));
    const EngineLibrary* given = entry ? entry() : nullptr;
    if (!given || given->abi != kEngineAbi) {
      *error = "its PostgreSQL engine " + path + " is not one of this build's (" +
               (given ? "another version" : std::string("no ") + kEntrySymbol) + ")";
      return nullptr;
    }
    return &given->entry;  // kept loaded until the process ends
  }
  std::string looked;
  for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
  *error = std::string("its PostgreSQL engine cannot be loaded: there is no ") + kPgLibrary + " (looked for " +
           looked + ")";
  return nullptr;
#  endif
}

const EngineEntry* Pg(std::string* error) {
  static std::string failure;
  static const EngineEntry* const entry = LoadPg(&failure);
  if (!entry && error) *error = failure;
  return entry;
}

std::string PgShown(const std::string& name);

std::unique_ptr<Engine> PgOpen(const std::string& name, Access access, int busy_timeout_ms,
                               std::string* error, Refused* why) {
  std::string failure;
  const EngineEntry* entry = Pg(&failure);
  if (entry) return entry->open(name, access, busy_timeout_ms, error, why);
  *why = Refused::kFailed;
  *error = "the store " + PgShown(name) + " cannot be opened: " + failure;
  return nullptr;
}

// Only the engine knows which parts of a URI are secrets: without it, none is shown.
std::string PgShown(const std::string& name) {
  const EngineEntry* entry = Pg(nullptr);
  return entry ? entry->shown(name) : "(a postgresql:// URI)";
}

// Only the engine knows libpq's secret parameters; without it, the name cannot be
// opened anyway, and the refusal shows it without its secrets.
bool PgCarriesSecret(const std::string& name) {
  const EngineEntry* entry = Pg(nullptr);
  return entry && entry->carries_secret(name);
}

// A name that looks like a mistyped PostgreSQL URI is no file's: it is refused, and shown
// only up to its user name, since what follows may be a password.
std::string MistypedShown(const std::string& name) { return pg::ShownUpToTheUser(name, pg::SchemeWord(name).size()); }

std::unique_ptr<Engine> MistypedOpen(const std::string& name, Access, int, std::string* error,
                                     Refused* why) {
  *why = Refused::kNotAFile;
  *error = "the store " + MistypedShown(name) +
           " looks like a mistyped URI (a PostgreSQL store's URI begins postgresql:// or postgres://); a "
           "file of such a name is written ./NAME";
  return nullptr;
}

constexpr EngineEntry kEngines[] = {
    {.name = "PostgreSQL", .names = pg::IsStoreUri, .open = PgOpen, .shown = PgShown, .carries_secret = PgCarriesSecret},
    {.name = "a mistyped URI",
     .names = pg::IsMistypedUri,
     .open = MistypedOpen,
     .shown = MistypedShown,
     .carries_secret = NoSecret},
    {.name = "SQLite", .names = AnyName, .open = sqlite::OpenEngine, .shown = AsGiven, .carries_secret = NoSecret},
};

std::span<const EngineEntry> Engines() { return kEngines; }

#else

// The engines are built where SQLite is: without it, none.
std::span<const EngineEntry> Engines() { return {}; }

#endif

}  // namespace

const EngineEntry* EngineOf(std::string_view name) {
  const std::span<const EngineEntry> engines = Engines();
  for (const EngineEntry& row : engines) {
    if (row.names(name)) return &row;
  }
  return engines.empty() ? nullptr : &engines.back();
}

bool AnyEngine() { return !Engines().empty(); }

}  // namespace standin::store

