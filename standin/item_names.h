// The names people read for item numbers, wherever a person reads an item (column heads,
// logs, answers, contracts): the business's own Chinese name where it has one, otherwise
// what the item means in English. JSON keeps the numbers alone.
#pragma once

#include <string>
#include <string_view>

#include "nv_api.h"

namespace standin {

// The item's name in UTF-8, or an empty view when it has none. Read among a family's
// records (show's tables), an item gets the name it has there; elsewhere (a result, a
// contract) only a name it has in every family.
std::string_view ItemName(NvLong item, std::string_view family = {});
// The name, or the number in decimal where the item has no name.
std::string ItemLabel(NvLong item);

}  // namespace standin
