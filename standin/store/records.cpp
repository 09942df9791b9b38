// Records of the parameter families: add, modify, delete, the agreement's termination,
// the discount review, and the look-ups the module makes before it relays: the same
// rules on every back end.
#include <vector>

#include "items.h"
#include "rules.h"
#include "stamp.h"

namespace standin::store {
namespace {

constexpr const char* kStatusOpen = "0";
constexpr const char* kStatusTerminated = "1";

// What the discount look-up answers of the stored parameter, in this order.
constexpr NvLong kDiscountFields[] = {9215, 9214, 697, 9198, 9129, 874, 695, 9212, 9145, 9213};

constexpr const char* kExists = "已存在";
constexpr const char* kMissing = "不存在";
constexpr const char* kTerminated = "已中止";
constexpr const char* kNoKey = "缺少";
constexpr const char* kNoNumber = "已用尽";
constexpr const char* kNotKept = "不保存项目";

bool IsKeyItem(const Family& f, NvLong item) {
  return item == f.keys[0].item || (f.keys[1].item != 0 && item == f.keys[1].item);
}

std::string KeyPart(const KeyItem& k, const std::string& bytes) {
  return k.number ? std::to_string(ParseLong(bytes)) : bytes;
}

// "基金公司代码[F001],业务代码[01]"
std::string Named(const Family& f, const Key& key) {
  std::string out;
  for (int i = 0; i < f.key_count(); ++i) {
    if (i) out += ",";
    out += std::string(f.keys[i].in_answers) + "[" + key.parts[i] + "]";
  }
  return out;
}

// The request's key; false with *refusal set when a key item is missing or empty.
bool ReadKey(const Family& f, const UpstreamRequest& r, Key* key, UpstreamAnswer* refusal) {
  for (int i = 0; i < f.key_count(); ++i) {
    const std::string* bytes = Carried(r, f.keys[i].item);
    if (!bytes || bytes->empty()) {
      *refusal = Refuse(r.function, Reason::kNoKey, std::string(kNoKey) + f.keys[i].in_answers);
      return false;
    }
    key->parts[i] = KeyPart(f.keys[i], *bytes);
  }
  return true;
}

// The caller's items, each once (its first occurrence), without the note, the key
// items and what the store keeps itself.
void PutCarried(Items& items, const Family& f, const UpstreamRequest& r) {
  std::vector<NvLong> seen;
  for (const SetValue& v : r.items) {
    if (v.item == item::kNote || IsKeyItem(f, v.item) || (f.status && v.item == f.status)) continue;
    bool again = false;
    for (NvLong s : seen) again = again || s == v.item;
    if (again) continue;
    seen.push_back(v.item);
    items.push_back(Item{v.item, v.text});
  }
}

// An item the family does not keep refuses the request before anything is kept of it:
// "fund_company不保存项目8340".
bool KeepsAll(const Family& f, const UpstreamRequest& r, UpstreamAnswer* refusal) {
  for (const SetValue& v : r.items) {
    if (v.item == item::kNote || (f.status && v.item == f.status) || f.Keeps(v.item)) continue;
    *refusal = Refuse(r.function, Reason::kNotKept, f.name + std::string(kNotKept) + std::to_string(v.item));
    return false;
  }
  return true;
}

UpstreamAnswer Missing(const Family& f, const UpstreamRequest& r, const Key& key) {
  return Refuse(r.function, Reason::kMissing, Named(f, key) + kMissing);
}

// The stored record of a request's key: its id, or 0 and what answers the request
// instead (the refusal of a missing key item; for a missing record, the refusal when
// the request acts on it, no row when it looks it up). A record the request acts on is
// found to change: another connection's change of it waits for this request, so two
// racing changes are kept one after the other.
struct Stored {
  long long id = 0;
  Key key;
  UpstreamAnswer instead;
};

Stored FindStored(Keeper& k, const Family& f, const UpstreamRequest& r, bool to_change) {
  Stored s;
  if (!ReadKey(f, r, &s.key, &s.instead)) return s;
  s.id = k.FindRecord(f, s.key, to_change);
  if (s.id == 0 && to_change) s.instead = Missing(f, r, s.key);
  return s;
}

// A step on a stored record, run once the request's record is found.
using StoredStep = UpstreamAnswer (*)(Keeper& k, const Family& f, const UpstreamRequest& r,
                                      const Stored& s);

UpstreamAnswer OnStored(Keeper& k, const Family* family, const UpstreamRequest& r, StoredStep step) {
  const Stored s = FindStored(k, *family, r, true);
  return s.id ? step(k, *family, r, s) : s.instead;
}

bool Terminated(Keeper& k, const Family& f, long long id) {
  return f.status && k.ItemOf(id, f.status) == kStatusTerminated;
}

UpstreamAnswer RefuseTerminated(const Family& f, const UpstreamRequest& r, const Stored& s) {
  return Refuse(r.function, Reason::kTerminated, Named(f, s.key) + kTerminated);
}

UpstreamAnswer Modify(Keeper& k, const Family& f, const UpstreamRequest& r, const Stored& s) {
  if (Terminated(k, f, s.id)) return RefuseTerminated(f, r, s);
  Items items;
  PutCarried(items, f, r);
  k.PutItems(s.id, false, items);
  return {};
}

UpstreamAnswer Delete(Keeper& k, const Family&, const UpstreamRequest&, const Stored& s) {
  k.DeleteRecord(s.id);
  return {};
}

// An agreement is terminated, never deleted; it belongs to the customer of item 605.
UpstreamAnswer Terminate(Keeper& k, const Family& f, const UpstreamRequest& r, const Stored& s) {
  const std::string* customer = Carried(r, item::kCustomerKey);
  if (customer && *customer != k.ItemOf(s.id, item::kCustomerKey)) return Missing(f, r, s.key);
  if (Terminated(k, f, s.id)) return RefuseTerminated(f, r, s);
  k.PutItems(s.id, false, Items{Item{f.status, kStatusTerminated}});
  return {};
}

UpstreamAnswer Review(Keeper& k, const Family&, const UpstreamRequest&, const Stored& s) {
  k.MarkReviewed(s.id, StampNow());
  return {};
}

}  // namespace

UpstreamAnswer AddRecord(Keeper& k, const Family* family, const UpstreamRequest& r) {
  const Family& f = *family;
  Key key;
  UpstreamAnswer refusal;
  if (!KeepsAll(f, r, &refusal)) return refusal;
  const std::string* first = Carried(r, f.keys[0].item);
  const bool assign = f.assigns && (!first || first->empty());
  if (assign) {
    const NvLong next = k.NextNumber(f);
    if (next == 0) {
      if (k.failed()) return {};
      // The counter stands at the host's largest number: the family has no number left.
      return Refuse(r.function, Reason::kNoNumber, std::string(f.keys[0].in_answers) + kNoNumber);
    }
    key.parts[0] = std::to_string(next);
  } else {
    if (!ReadKey(f, r, &key, &refusal)) return refusal;
    if (f.assigns) k.NoteNumber(f, ParseLong(key.parts[0]));
  }
  const long long id = k.InsertRecord(f, key);
  if (id == 0) {
    if (k.failed()) return {};
    return Refuse(r.function, Reason::kExists, Named(f, key) + kExists);
  }
  Items items;
  for (int i = 0; i < f.key_count(); ++i) {
    const std::string* bytes = Carried(r, f.keys[i].item);
    items.push_back(Item{f.keys[i].item, bytes && !bytes->empty() ? *bytes : key.parts[i]});
  }
  PutCarried(items, f, r);
  if (f.status) items.push_back(Item{f.status, kStatusOpen});
  k.PutItems(id, true, items);
  if (f.assigns) return OneRow(0, f.keys[0].item, key.parts[0]);
  return {};
}

UpstreamAnswer ModifyRecord(Keeper& k, const Family* f, const UpstreamRequest& r) {
  UpstreamAnswer refusal;
  if (!KeepsAll(*f, r, &refusal)) return refusal;
  return OnStored(k, f, r, Modify);
}

UpstreamAnswer DeleteRecord(Keeper& k, const Family* f, const UpstreamRequest& r) {
  return OnStored(k, f, r, Delete);
}

UpstreamAnswer TerminateAgreement(Keeper& k, const Family* f, const UpstreamRequest& r) {
  return OnStored(k, f, r, Terminate);
}

UpstreamAnswer ReviewDiscount(Keeper& k, const Family* f, const UpstreamRequest& r) {
  return OnStored(k, f, r, Review);
}

// A look-up that finds nothing answers no row; the caller counts the rows.
UpstreamAnswer LookupDiscount(Keeper& k, const Family* family, const UpstreamRequest& r) {
  const Stored s = FindStored(k, *family, r, false);
  if (s.id == 0) return s.instead;
  const Items stored = k.StoredItems(s.id);
  Items row;
  for (NvLong item : kDiscountFields) {
    if (const std::string* bytes = FindItem(stored, item)) row.push_back(Item{item, *bytes});
  }
  return UpstreamAnswer{0, {}, {row}};
}

UpstreamAnswer LookupAgreement(Keeper& k, const Family* family, const UpstreamRequest& r) {
  const Stored s = FindStored(k, *family, r, false);
  if (s.id == 0) return s.instead;
  return UpstreamAnswer{0, {}, {k.StoredItems(s.id)}};
}

UpstreamAnswer LookupCustomerAgreement(Keeper& k, const Family* family, const UpstreamRequest& r) {
  UpstreamAnswer answer = LookupAgreement(k, family, r);
  const std::string* customer = Carried(r, item::kCustomerKey);
  if (answer.rows.empty()) return answer;
  const std::string* stored = FindItem(answer.rows.front(), item::kCustomerKey);
  if (!customer || !stored || *customer != *stored) return {};
  return answer;
}

}  // namespace standin::store
