/*
 * Turns numbers and bytes into hexadecimal text and back: Bytes reaches AppendNumber through the
 * header's AppendByte, while Read decodes digit pairs itself.
 */
#include "hex.h"

namespace hex {

namespace {
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void AppendNumber(std::string* out, std::uint32_t value, std::size_t width, Digits digits) {
  const char* set = digits == Digits::kUpper ? kUpper : kLower;
  char piece[8];  // a 32-bit value's digits
  if (width > sizeof piece) width = sizeof piece;
  std::size_t n = 0;
  // Digits come out lowest first: 0x1F at width 4 fills piece with f, 1, 0, 0, which is then
  // appended backwards as 001f.
  for (; value != 0 || n < width; value >>= 4) piece[n++] = set[value & 0xF];
  while (n > 0) out->push_back(piece[--n]);
}

std::string Bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) AppendByte(&out, static_cast<unsigned char>(c));
  return out;
}

// An odd length leaves *out untouched; a bad digit leaves in it the bytes decoded before that
// point.
bool Read(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = DigitValue(hex[i]);
    const int lo = DigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace hex
