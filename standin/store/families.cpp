// Records of the parameter families: add, modify, delete, the agreement's termination,
// the discount review, and the look-ups the module makes before it relays.
#include "families.h"

#include <cstring>
#include <vector>

#include "ops.h"

namespace standin::store {
namespace {

constexpr NvLong kNoteItem = 730;
constexpr NvLong kDiscountNumber = 889;
constexpr NvLong kAgreementNumber = 1077;
constexpr NvLong kCustomer = 605;
constexpr NvLong kAgreementStatus = 9108;
constexpr const char* kStatusOpen = "0";
constexpr const char* kStatusTerminated = "1";

const Family kFamilies[] = {
    {"fund_company", {{9198, false, "基金公司代码"}}, 5801, 5831, 5861, false, 0},
    {"fund_code", {{9129, false, "基金代码"}}, 5802, 5832, 5862, false, 0},
    {"biz_code", {{1676, false, "业务代码"}}, 5803, 5833, 5863, false, 0},
    {"company_biz_code", {{9198, false, "基金公司代码"}, {1676, false, "业务代码"}}, 5804, 0, 5864,
     false, 0},
    {"interface_module", {{9211, true, "接口模块ID"}}, 5805, 5835, 5865, true, 0},
    {"interface_config", {{9198, false, "基金公司代码"}}, 5806, 5836, 5866, false, 0},
    {"discount_para", {{kDiscountNumber, true, "参数编号"}}, 5807, 5837, 5867, true, 0},
    {"plan_variety", {{9245, false, "品种代码"}, {9198, false, "基金公司代码"}}, 5808, 5838, 5868,
     false, 0},
    {"plan_agreement", {{kAgreementNumber, true, "协议编号"}}, 5809, 5839, 5869, true,
     kAgreementStatus},
};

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
std::string Describe(const Family& f, const Key& key) {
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

void PutItem(Db& db, long long id, NvLong item, const std::string& value) {
  ItemWriter(db, id, false).Put(item, value);
}

// The caller's items, each once (its first occurrence), without the note, the key
// items and what the store keeps itself.
void PutCarried(ItemWriter& writer, const Family& f, const UpstreamRequest& r) {
  std::vector<NvLong> seen;
  for (const SetValue& v : r.items) {
    if (v.item == kNoteItem || IsKeyItem(f, v.item) || (f.status && v.item == f.status)) continue;
    bool again = false;
    for (NvLong s : seen) again = again || s == v.item;
    if (again) continue;
    seen.push_back(v.item);
    writer.Put(v.item, v.text);
  }
}

Items RowOf(Db& db, long long id) {
  Items row;
  Stmt s(db, "SELECT item, value FROM record_item WHERE record = ?1 ORDER BY seq");
  s.Bind(1, id);
  while (s.Step()) row.push_back(Item{static_cast<NvLong>(s.Int(0)), s.Bytes(1)});
  return row;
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
  return Refuse(r.function, Reason::kMissing, Describe(f, key) + kMissing);
}

// The stored record of the request's key, or 0 with *refusal set.
long long Existing(Db& db, const Family& f, const UpstreamRequest& r, Key* key,
                   UpstreamAnswer* refusal) {
  if (!ReadKey(f, r, key, refusal)) return 0;
  const long long id = FindId(db, f, *key);
  if (id == 0) *refusal = Missing(f, r, *key);
  return id;
}

bool Terminated(Db& db, const Family& f, long long id) {
  return f.status && ItemOf(db, id, f.status) == kStatusTerminated;
}

}  // namespace

std::span<const Family> Families() { return kFamilies; }

const Family* FindFamily(const char* name) {
  for (const Family& f : kFamilies) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

const Family& DiscountFamily() { return *FindFamily("discount_para"); }
const Family& AgreementFamily() { return *FindFamily("plan_agreement"); }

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
    return Refuse(r.function, Reason::kExists, Describe(f, key) + kExists);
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

UpstreamAnswer ModifyRecord(Db& db, const Family* family, const UpstreamRequest& r) {
  const Family& f = *family;
  Key key;
  UpstreamAnswer refusal;
  const long long id = Existing(db, f, r, &key, &refusal);
  if (id == 0) return refusal;
  if (Terminated(db, f, id))
    return Refuse(r.function, Reason::kTerminated, Describe(f, key) + kTerminated);
  ItemWriter items(db, id, false);
  PutCarried(items, f, r);
  return {};
}

UpstreamAnswer DeleteRecord(Db& db, const Family* family, const UpstreamRequest& r) {
  const Family& f = *family;
  Key key;
  UpstreamAnswer refusal;
  const long long id = Existing(db, f, r, &key, &refusal);
  if (id == 0) return refusal;
  Stmt(db, "DELETE FROM record_item WHERE record = ?1").Bind(1, id).Run();
  Stmt(db, "DELETE FROM record WHERE id = ?1").Bind(1, id).Run();
  return {};
}

// An agreement is terminated, never deleted; it belongs to the customer of item 605.
UpstreamAnswer TerminateAgreement(Db& db, const Family* family, const UpstreamRequest& r) {
  const Family& f = *family;
  Key key;
  UpstreamAnswer refusal;
  const long long id = Existing(db, f, r, &key, &refusal);
  if (id == 0) return refusal;
  const std::string* customer = Carried(r, kCustomer);
  if (customer && *customer != ItemOf(db, id, kCustomer)) return Missing(f, r, key);
  if (Terminated(db, f, id))
    return Refuse(r.function, Reason::kTerminated, Describe(f, key) + kTerminated);
  PutItem(db, id, f.status, kStatusTerminated);
  return {};
}

UpstreamAnswer ReviewDiscount(Db& db, const Family* family, const UpstreamRequest& r) {
  Key key;
  UpstreamAnswer refusal;
  const long long id = Existing(db, *family, r, &key, &refusal);
  if (id == 0) return refusal;
  const std::string sql = std::string("UPDATE record SET reviewed_at = ") + kNowSql + " WHERE id = ?1";
  Stmt(db, sql.c_str()).Bind(1, id).Run();
  return {};
}

// A look-up that finds nothing answers no row; the caller counts the rows.
UpstreamAnswer LookupDiscount(Db& db, const Family* family, const UpstreamRequest& r) {
  Key key;
  UpstreamAnswer refusal;
  if (!ReadKey(*family, r, &key, &refusal)) return refusal;
  const long long id = FindId(db, *family, key);
  if (id == 0) return {};
  const Items stored = RowOf(db, id);
  Items row;
  for (NvLong item : kDiscountFields) {
    if (const std::string* bytes = FindItem(stored, item)) row.push_back(Item{item, *bytes});
  }
  return UpstreamAnswer{0, {}, {row}};
}

UpstreamAnswer LookupAgreement(Db& db, const Family* family, const UpstreamRequest& r) {
  Key key;
  UpstreamAnswer refusal;
  if (!ReadKey(*family, r, &key, &refusal)) return refusal;
  const long long id = FindId(db, *family, key);
  if (id == 0) return {};
  return UpstreamAnswer{0, {}, {RowOf(db, id)}};
}

UpstreamAnswer LookupCustomerAgreement(Db& db, const Family* family, const UpstreamRequest& r) {
  UpstreamAnswer answer = LookupAgreement(db, family, r);
  const std::string* customer = Carried(r, kCustomer);
  if (answer.rows.empty()) return answer;
  const std::string* stored = FindItem(answer.rows.front(), kCustomer);
  if (!customer || !stored || *customer != *stored) return {};
  return answer;
}

}  // namespace standin::store
