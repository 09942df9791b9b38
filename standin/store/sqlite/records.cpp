// Records of the parameter families: add, modify, delete, the agreement's termination,
// the discount review, and the look-ups the module makes before it relays.
#include <vector>

#include "handlers.h"
#include "items.h"
#include "stamp.h"

namespace standin::store::sqlite {
namespace {

constexpr const char* kStatusOpen = "0";
constexpr const char* kStatusTerminated = "1";

// What the discount look-up answers of the stored parameter, in this order.
constexpr NvLong kDiscountFields[] = {9215, 9214, 697, 9198, 9129, 874, 695, 9212, 9145, 9213};

constexpr const char* kExists = "已存在";
constexpr const char* kMissing = "不存在";
constexpr const char* kTerminated = "已中止";
constexpr const char* kNoKey = "缺少";

struct Key {
  std::string parts[2];  // the second empty for a family of one key item
};

bool IsKeyItem(const Family& f, NvLong item) {
  return item == f.keys[0].item || (f.keys[1].item != 0 && item == f.keys[1].item);
}

std::string KeyPart(const KeyItem& k, const std::string& bytes) {
  return k.number ? std::to_string(ParseLong(bytes)) : bytes;
}

// "基金公司代码[F001],业务代码[01]"
std::string Named(const Family& f, const Key& key) {
  std::string out;
  for (int i = 0; i < 2 && f.keys[i].item != 0; ++i) {
    if (i) out += ",";
    out += std::string(f.keys[i].label) + "[" + key.parts[i] + "]";
  }
  return out;
}

// The request's key; false with *refusal set when a key item is missing or empty.
bool ReadKey(const Family& f, const UpstreamRequest& r, Key* key, UpstreamAnswer* refusal) {
  for (int i = 0; i < 2 && f.keys[i].item != 0; ++i) {
    const std::string* bytes = Carried(r, f.keys[i].item);
    if (!bytes || bytes->empty()) {
      *refusal = Refuse(r.function, Reason::kNoKey, std::string(kNoKey) + f.keys[i].label);
      return false;
    }
    key->parts[i] = KeyPart(f.keys[i], *bytes);
  }
  return true;
}

long long FindId(Db& db, const Family& f, const Key& key) {
  Stmt s(db, "SELECT id FROM record WHERE family = ?1 AND key1 = ?2 AND key2 = ?3");
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  return s.Step() ? s.Int(0) : 0;
}

// A new record of the key, or 0 when the family has one (the key is UNIQUE).
long long Insert(Db& db, const Family& f, const Key& key) {
  Stmt s(db,
         "INSERT INTO record(family, key1, key2) VALUES (?1, ?2, ?3) "
         "ON CONFLICT DO NOTHING RETURNING id");
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  return s.Step() ? s.Int(0) : 0;
}

std::string ItemOf(Db& db, long long id, NvLong item) {
  Stmt s(db, "SELECT value FROM record_item WHERE record = ?1 AND item = ?2");
  s.Bind(1, id).Bind(2, item);
  return s.Step() ? s.Bytes(0) : std::string();
}

// Writes a record's items: a new item goes after the record's others (items keep the
// order they were first stored in), a stored one keeps its place and takes the value.
class ItemWriter {
 public:
  // fresh: the record has no items yet, so none need looking up.
  ItemWriter(Db& db, long long id, bool fresh) : db_(db), id_(id) {
    if (fresh) return;
    Stmt last(db, "SELECT coalesce(max(seq), 0) FROM record_item WHERE record = ?1");
    last.Bind(1, id);
    seq_ = last.Step() ? last.Int(0) : 0;
  }
  void Put(NvLong item, const std::string& value) {
    Stmt s(db_,
           "INSERT INTO record_item(record, item, seq, value) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(record, item) DO UPDATE SET value = excluded.value");
    s.Bind(1, id_).Bind(2, item).Bind(3, ++seq_).Bind(4, value).Run();
  }

 private:
  Db& db_;
  long long id_;
  long long seq_ = 0;
};

// The caller's items, each once (its first occurrence), without the note, the key
// items and what the store keeps itself.
void PutCarried(ItemWriter& writer, const Family& f, const UpstreamRequest& r) {
  std::vector<NvLong> seen;
  for (const SetValue& v : r.items) {
    if (v.item == item::kNote || IsKeyItem(f, v.item) || (f.status && v.item == f.status)) continue;
    bool again = false;
    for (NvLong s : seen) again = again || s == v.item;
    if (again) continue;
    seen.push_back(v.item);
    writer.Put(v.item, v.text);
  }
}

// The next number of the family, above every number it has handed out or been given.
NvLong NextNumber(Db& db, const Family& f) {
  Stmt s(db,
         "INSERT INTO counter(kind, last) VALUES (?1, 1) "
         "ON CONFLICT(kind) DO UPDATE SET last = last + 1 RETURNING last");
  s.Bind(1, f.name);
  return s.Step() ? static_cast<NvLong>(s.Int(0)) : 0;
}

void NoteNumber(Db& db, const Family& f, NvLong given) {
  Stmt s(db,
         "INSERT INTO counter(kind, last) VALUES (?1, ?2) "
         "ON CONFLICT(kind) DO UPDATE SET last = max(last, excluded.last)");
  s.Bind(1, f.name).Bind(2, given).Run();
}

UpstreamAnswer Missing(const Family& f, const UpstreamRequest& r, const Key& key) {
  return Refuse(r.function, Reason::kMissing, Named(f, key) + kMissing);
}

// The stored record of a request's key: its id, or 0 and what answers the request
// instead (the refusal of a missing key item; for a missing record, the refusal when
// the request acts on it, no row when it looks it up).
struct Stored {
  long long id = 0;
  Key key;
  UpstreamAnswer instead;
};

Stored FindStored(Db& db, const Family& f, const UpstreamRequest& r, bool refuse_missing) {
  Stored s;
  if (!ReadKey(f, r, &s.key, &s.instead)) return s;
  s.id = FindId(db, f, s.key);
  if (s.id == 0 && refuse_missing) s.instead = Missing(f, r, s.key);
  return s;
}

// A step on a stored record, run once the request's record is found.
using StoredStep = UpstreamAnswer (*)(Db& db, const Family& f, const UpstreamRequest& r,
                                      const Stored& s);

UpstreamAnswer OnStored(Db& db, const Family* family, const UpstreamRequest& r, StoredStep step) {
  const Stored s = FindStored(db, *family, r, true);
  return s.id ? step(db, *family, r, s) : s.instead;
}

bool Terminated(Db& db, const Family& f, long long id) {
  return f.status && ItemOf(db, id, f.status) == kStatusTerminated;
}

UpstreamAnswer RefuseTerminated(const Family& f, const UpstreamRequest& r, const Stored& s) {
  return Refuse(r.function, Reason::kTerminated, Named(f, s.key) + kTerminated);
}

UpstreamAnswer Modify(Db& db, const Family& f, const UpstreamRequest& r, const Stored& s) {
  if (Terminated(db, f, s.id)) return RefuseTerminated(f, r, s);
  ItemWriter items(db, s.id, false);
  PutCarried(items, f, r);
  return {};
}

UpstreamAnswer Delete(Db& db, const Family&, const UpstreamRequest&, const Stored& s) {
  Stmt(db, "DELETE FROM record_item WHERE record = ?1").Bind(1, s.id).Run();
  Stmt(db, "DELETE FROM record WHERE id = ?1").Bind(1, s.id).Run();
  return {};
}

// An agreement is terminated, never deleted; it belongs to the customer of item 605.
UpstreamAnswer Terminate(Db& db, const Family& f, const UpstreamRequest& r, const Stored& s) {
  const std::string* customer = Carried(r, item::kCustomerKey);
  if (customer && *customer != ItemOf(db, s.id, item::kCustomerKey)) return Missing(f, r, s.key);
  if (Terminated(db, f, s.id)) return RefuseTerminated(f, r, s);
  ItemWriter(db, s.id, false).Put(f.status, kStatusTerminated);
  return {};
}

UpstreamAnswer Review(Db& db, const Family&, const UpstreamRequest&, const Stored& s) {
  Stmt(db, "UPDATE record SET reviewed_at = ?2 WHERE id = ?1").Bind(1, s.id).Bind(2, StampNow()).Run();
  return {};
}

}  // namespace

Items StoredItems(Db& db, long long record) {
  Items items;
  Stmt s(db, "SELECT item, value FROM record_item WHERE record = ?1 ORDER BY seq");
  s.Bind(1, record);
  while (s.Step()) items.push_back(Item{static_cast<NvLong>(s.Int(0)), s.Bytes(1)});
  return items;
}

UpstreamAnswer AddRecord(Db& db, const Family* family, const UpstreamRequest& r) {
  const Family& f = *family;
  Key key;
  UpstreamAnswer refusal;
  const std::string* first = Carried(r, f.keys[0].item);
  const bool assign = f.assigns && (!first || first->empty());
  if (assign) {
    key.parts[0] = std::to_string(NextNumber(db, f));
  } else {
    if (!ReadKey(f, r, &key, &refusal)) return refusal;
    if (f.assigns) NoteNumber(db, f, ParseLong(key.parts[0]));
  }
  const long long id = Insert(db, f, key);
  if (id == 0) {
    if (db.failed()) return {};
    return Refuse(r.function, Reason::kExists, Named(f, key) + kExists);
  }
  ItemWriter items(db, id, true);
  for (int i = 0; i < 2 && f.keys[i].item != 0; ++i) {
    const std::string* bytes = Carried(r, f.keys[i].item);
    items.Put(f.keys[i].item, bytes && !bytes->empty() ? *bytes : key.parts[i]);
  }
  PutCarried(items, f, r);
  if (f.status) items.Put(f.status, kStatusOpen);
  if (f.assigns) return OneRow(0, f.keys[0].item, key.parts[0]);
  return {};
}

UpstreamAnswer ModifyRecord(Db& db, const Family* f, const UpstreamRequest& r) {
  return OnStored(db, f, r, Modify);
}

UpstreamAnswer DeleteRecord(Db& db, const Family* f, const UpstreamRequest& r) {
  return OnStored(db, f, r, Delete);
}

UpstreamAnswer TerminateAgreement(Db& db, const Family* f, const UpstreamRequest& r) {
  return OnStored(db, f, r, Terminate);
}

UpstreamAnswer ReviewDiscount(Db& db, const Family* f, const UpstreamRequest& r) {
  return OnStored(db, f, r, Review);
}

// A look-up that finds nothing answers no row; the caller counts the rows.
UpstreamAnswer LookupDiscount(Db& db, const Family* family, const UpstreamRequest& r) {
  const Stored s = FindStored(db, *family, r, false);
  if (s.id == 0) return s.instead;
  const Items stored = StoredItems(db, s.id);
  Items row;
  for (NvLong item : kDiscountFields) {
    if (const std::string* bytes = FindItem(stored, item)) row.push_back(Item{item, *bytes});
  }
  return UpstreamAnswer{0, {}, {row}};
}

UpstreamAnswer LookupAgreement(Db& db, const Family* family, const UpstreamRequest& r) {
  const Stored s = FindStored(db, *family, r, false);
  if (s.id == 0) return s.instead;
  return UpstreamAnswer{0, {}, {StoredItems(db, s.id)}};
}

UpstreamAnswer LookupCustomerAgreement(Db& db, const Family* family, const UpstreamRequest& r) {
  UpstreamAnswer answer = LookupAgreement(db, family, r);
  const std::string* customer = Carried(r, item::kCustomerKey);
  if (answer.rows.empty()) return answer;
  const std::string* stored = FindItem(answer.rows.front(), item::kCustomerKey);
  if (!customer || !stored || *customer != *stored) return {};
  return answer;
}

}  // namespace standin::store::sqlite
