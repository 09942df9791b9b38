/*
 * Assembles a Record from its key values, review flag and items, pairing each key with its
 * family's item number.
 */
#include "keeper.h"

namespace standin::store {

// A family with one key drops key2; key_count() above 2 would read past parts.
Record RecordOf(const Family& f, const std::string& key1, const std::string& key2, bool reviewed,
                       Items items) {
  Record r;
  const std::string* parts[] = {&key1, &key2};
  for (int i = 0; i < f.key_count(); ++i) r.key_items.push_back(Item{f.keys[i].item, *parts[i]});
  r.reviewed = reviewed;
  r.items = std::move(items);
  return r;
}

}  // namespace standin::store
