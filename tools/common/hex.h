// Hexadecimal as xnl-host and the tests write and read it: one writer, so bytes, escapes
// and code points all spell their digits the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hex {

enum class Digits { kLower, kUpper };

// value in hexadecimal, at least `width` digits (zeros before; 8 at most).
void AppendNumber(std::string* out, std::uint32_t value, std::size_t width, Digits digits = Digits::kLower);
// A byte's two digits.
inline void AppendByte(std::string* out, unsigned char byte, Digits digits = Digits::kLower) {
  AppendNumber(out, byte, 2, digits);
}
// Every byte, lower case ("b5c7").
std::string Bytes(std::string_view bytes);

// And back, either case; false on odd length or a digit that is not hex.
bool Read(std::string_view hex, std::string* out);

}  // namespace hex
