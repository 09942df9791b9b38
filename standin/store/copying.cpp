// The store's side of a copy: the source's one snapshot, the target's one transaction,
// and the digest that both sides are checked by.
#include "copying.h"

#if defined(XNL_STORE_COPY_DIGEST)
#  include <dlfcn.h>
#  include <openssl/evp.h>
#  include <openssl/opensslv.h>

#  include <type_traits>
#endif

#include "engine_interface.h"
#include "store.h"

namespace standin {

bool Store::Export(store::CopySink& sink) {
  Start();
  if (engine_->Export(sink)) return true;
  // The sink's stop is no failure of this store's.
  if (engine_->failed()) NoteFailure();
  return false;
}

Store::Imported Store::Import(const std::function<bool(store::CopySink&)>& fill, store::Holdings* held) {
  Start();
  const auto failed = [&](Imported imported) {
    if (engine_->failed()) NoteFailure();
    engine_->Rollback();
    return imported;
  };
  if (!engine_->Begin() || !engine_->LockToCopyInto(held)) return failed(Imported::kFailed);
  if (!held->empty()) return failed(Imported::kNotEmpty);
  if (!engine_->Import(fill)) return failed(Imported::kFailed);
  const store::Engine::Committed committed = engine_->Commit();
  if (committed == store::Engine::Committed::kKept) {
    engine_->Clear();
    return Imported::kCopied;
  }
  NoteFailure();
  engine_->Rollback();
  return committed == store::Engine::Committed::kUnknown ? Imported::kUnknown : Imported::kFailed;
}

bool Store::Unmake(std::string* left) {
  Start();
  const bool unmade = engine_->Unmake(left);
  if (engine_->failed()) NoteFailure();
  return unmade;
}

namespace store {

#if defined(XNL_STORE_COPY_DIGEST)
namespace {

// OpenSSL's SHA-256, from libcrypto loaded the first time a copy digests (libpq brings
// the same library): a command that copies nothing never loads it, so no other command
// pays for its start-up. Each function is typed by the header, so a library of another
// major version is never called (its name carries the major version).
struct Crypto {
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool loaded = false;
};

const Crypto& LoadedCrypto() {
  static const Crypto crypto = [] {
    Crypto c;
    const std::string name = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return c;  // kept loaded until the process ends, as the engines are
    const auto find = [&](auto* to, const char* symbol) {
      *to = reinterpret_cast<std::remove_pointer_t<decltype(to)>>(dlsym(library, symbol));
      return *to != nullptr;
    };
    c.loaded = find(&c.ctx_new, "EVP_MD_CTX_new") && find(&c.ctx_free, "EVP_MD_CTX_free") &&
               find(&c.sha256, "EVP_sha256") && find(&c.init, "EVP_DigestInit_ex") &&
               find(&c.update, "EVP_DigestUpdate") && find(&c.final, "EVP_DigestFinal_ex");
    return c;
  }();
  return crypto;
}

}  // namespace

struct CopyDigest::Hash {
  const Crypto& crypto = LoadedCrypto();
  EVP_MD_CTX* context = crypto.loaded ? crypto.ctx_new() : nullptr;
  bool ok = context && crypto.init(context, crypto.sha256(), nullptr) == 1;
  ~Hash() {
    if (context) crypto.ctx_free(context);
  }
  void Add(const void* bytes, std::size_t size) { ok = ok && crypto.update(context, bytes, size) == 1; }
  std::string Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok || crypto.final(context, digest, &size) != 1) return "";
    ok = false;  // finished: a second Finish gives nothing
    return std::string(reinterpret_cast<const char*>(digest), size);
  }
};
bool CopyDigest::Built() { return LoadedCrypto().loaded; }
#else
// A build without libcrypto (the Windows one, which has no store either) digests nothing.
struct CopyDigest::Hash {
  void Add(const void*, std::size_t) {}
  std::string Finish() { return ""; }
};
bool CopyDigest::Built() { return false; }
#endif

namespace {

// The tags of the pieces, one each, so that no two sequences of pieces serialise alike.
constexpr char kRecordTag = 'R';
constexpr char kItemTag = 'I';
constexpr char kCounterTag = 'C';
constexpr char kDayTag = 'D';
constexpr char kOperationTag = 'O';
constexpr char kCustomerTag = 'U';

}  // namespace

CopyDigest::CopyDigest() : hash_(std::make_unique<Hash>()) {}
CopyDigest::~CopyDigest() = default;

void CopyDigest::Tag(char tag) { hash_->Add(&tag, 1); }

void CopyDigest::Number(long long n) {
  unsigned char bytes[8];
  auto u = static_cast<unsigned long long>(n);
  for (int i = 7; i >= 0; --i, u >>= 8) bytes[i] = static_cast<unsigned char>(u & 0xff);
  hash_->Add(bytes, sizeof bytes);
}

void CopyDigest::Text(const std::string& bytes) {
  Number(static_cast<long long>(bytes.size()));
  hash_->Add(bytes.data(), bytes.size());
}

bool CopyDigest::Record(const CopiedRecord& record) {
  Tag(kRecordTag);
  Text(record.family);
  Text(record.key1);
  Text(record.key2);
  Number(record.reviewed_at ? 1 : 0);
  Text(record.reviewed_at.value_or(""));
  Number(static_cast<long long>(record.items.size()));
  for (const Item& item : record.items) {
    Tag(kItemTag);
    Number(item.number);
    Text(item.bytes);
  }
  ++counts_.records;
  counts_.items += static_cast<long long>(record.items.size());
  if (record.reviewed_at) ++counts_.reviewed;
  return true;
}

bool CopyDigest::Counter(const CopiedCounter& counter) {
  Tag(kCounterTag);
  Text(counter.kind);
  Number(counter.last);
  ++counts_.counters;
  return true;
}

bool CopyDigest::Day(const CopiedDay& day) {
  Tag(kDayTag);
  Number(day.date);
  Number(day.year);
  Number(day.flag);
  ++counts_.days;
  // The days come by date, so a year's days come together.
  if (!any_day_ || day.year != last_year_) ++counts_.years;
  any_day_ = true;
  last_year_ = day.year;
  return true;
}

bool CopyDigest::Entry(Log log, const LogEntry& entry) {
  Tag(log == Log::kCustomer ? kCustomerTag : kOperationTag);
  Number(entry.serial);
  Text(entry.time);
  Number(static_cast<long long>(entry.items.size()));
  for (const Item& item : entry.items) {
    Number(item.number);
    Text(item.bytes);
  }
  ++(log == Log::kCustomer ? counts_.customer_entries : counts_.operation_entries);
  return true;
}

std::string CopyDigest::Hex() {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : hash_->Finish()) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace store
}  // namespace standin
