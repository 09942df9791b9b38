// A contract as the text a child process hands its parent: fields in a fixed order,
// numbers as decimal and texts with their length, so any bytes go through.
#pragma once

#include <optional>
#include <string>

#include "contract.h"

namespace describe::wire {

std::string Encode(const Contract& contract);
// Nullopt when the text is not a whole contract.
std::optional<Contract> Decode(const std::string& text);

}  // namespace describe::wire
