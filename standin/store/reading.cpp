#include "items.h"
#include "keeper.h"
#include "log_tables.h"
#include "stamp.h"

namespace standin::store {

Store::Record RecordOf(const Family& f, const std::string& key1, const std::string& key2,
                       bool reviewed, Items items) {
  Store::Record r;
  const std::string* parts[] = {&key1, &key2};
  for (int i = 0; i < 2 && f.keys[i].item != 0; ++i) {
    r.key_items.push_back(Item{f.keys[i].item, *parts[i]});
    r.key.push_back(*parts[i]);
  }
  r.reviewed = reviewed;
  r.items = std::move(items);
  return r;
}

Store::LogEntry EntryOf(Store::Log log, long long serial, std::string time,
                        std::vector<std::string> values) {
  Store::LogEntry e;
  e.serial = serial;
  e.time = std::move(time);
  const LogTable& t = LogTableOf(log);
  for (std::size_t i = 0; i < t.columns.size() && i < values.size(); ++i) {
    e.items.push_back(Item{t.columns[i].item, std::move(values[i])});
  }
  e.at = WallClock(e.time);
  const auto bytes = [&](NvLong item) {
    const std::string* found = FindItem(e.items, item);
    return found ? *found : std::string();
  };
  e.customer = bytes(item::kCustomerKey);
  e.category = bytes(item::kLogCategory);
  e.text = bytes(item::kNote);
  return e;
}

}  // namespace standin::store
