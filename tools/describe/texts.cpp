#include "texts.h"

#include "gbk.h"
#include "hex.h"

namespace describe::text {

std::string Utf8(const std::string& gbk) {
  std::string out;
  if (gbk::ToUtf8(gbk, &out)) return out;
  // Character by character, so that the bytes that are no GBK show as such.
  out.clear();
  for (std::size_t i = 0; i < gbk.size();) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    std::string one;
    if (b < 0x80) {
      out += gbk[i++];
    } else if (i + 1 < gbk.size() && gbk::ToUtf8(gbk.substr(i, 2), &one)) {
      out += one;
      i += 2;
    } else {
      out += "\\x";
      hex::AppendByte(&out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace describe::text
