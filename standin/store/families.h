// The families of records the store keeps, one row each: the key items, the upstream
// functions that add, modify and remove them, and what the store itself manages.
#pragma once

#include <span>

#include "nv_api.h"

namespace standin::store {

struct KeyItem {
  NvLong item = 0;      // 0: no such key item
  bool number = false;  // keyed by its value read as a number, not by its bytes
  // How the store's own answers name the key ("接口模块ID[7]已存在"), GBK: the upstream's
  // words, which callers read in its messages, not the item's name a person reads (item_names.h).
  const char* in_answers = nullptr;
};

struct Family {
  const char* name = nullptr;
  KeyItem keys[2] = {};
  NvLong add = 0;
  NvLong modify = 0;  // 0: the family has no modify function
  NvLong remove = 0;
  bool assigns = false;  // an add without the first key item gets the next number of the family
  NvLong status = 0;     // an item the store keeps itself (0 none): 0 open, 1 terminated
  bool reviewed = false;  // its records are reviewed (5018 marks one)
  // The items a record keeps besides its keys, those its add and modify services take
  // from the caller: an add or modify carrying another is refused, so a mistyped item
  // number is never kept as an item of its own. The operation note (730) is the log's,
  // and the status the store's own: carried, they are passed over, as ever.
  std::span<const NvLong> items = {};

  // How many key items a record of the family has: 1 or 2.
  constexpr int key_count() const { return keys[1].item != 0 ? 2 : 1; }
  // Whether a record of the family keeps the item (a key item, or one of its items).
  bool Keeps(NvLong item) const;
};

std::span<const Family> Families();
const Family* FindFamily(const char* name);
const Family& DiscountFamily();
const Family& AgreementFamily();

}  // namespace standin::store
