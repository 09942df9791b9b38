#include "gbk.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <iconv.h>
#  include <cerrno>
#  include <vector>
#endif

namespace gbk {

namespace {
// ASCII is the same bytes in UTF-8 and GBK: most item values need no converter.
bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
}  // namespace

#if defined(_WIN32)

namespace {
constexpr UINT kGbk = 936;

bool ToWide(UINT page, DWORD flags, const std::string& in, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  const int n = MultiByteToWideChar(page, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(page, flags, in.data(), static_cast<int>(in.size()), out->data(), n) == n;
}

bool FromWide(UINT page, const std::wstring& in, std::string* out, bool strict) {
  out->clear();
  if (in.empty()) return true;
  BOOL used_default = FALSE;
  BOOL* used = strict ? &used_default : nullptr;
  const DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  const int n = WideCharToMultiByte(page, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                    nullptr, used);
  if (n <= 0 || used_default) return false;
  out->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(page, flags, in.data(), static_cast<int>(in.size()), out->data(), n, nullptr,
                      nullptr);
  return true;
}

// Code page 936 also maps GBK's user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0)
// to private-use characters, which iconv's GBK refuses: refusing them here too keeps
// the Windows build's texts and hex exactly the native build's.
bool HasPrivateUse(const std::wstring& wide) {
  for (const wchar_t c : wide) {
    if (c >= 0xE000 && c <= 0xF8FF) return true;
  }
  return false;
}
}  // namespace

bool FromUtf8(const std::string& utf8, std::string* out) {
  if (IsAscii(utf8)) {
    *out = utf8;
    return true;
  }
  std::wstring wide;
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &wide) && !HasPrivateUse(wide) &&
         FromWide(kGbk, wide, out, true);
}

bool ToUtf8(const std::string& bytes, std::string* out) {
  if (IsAscii(bytes)) {
    *out = bytes;
    return true;
  }
  std::wstring wide;
  return ToWide(kGbk, MB_ERR_INVALID_CHARS, bytes, &wide) && !HasPrivateUse(wide) &&
         FromWide(CP_UTF8, wide, out, false);
}

#else

namespace {

// One converter per direction and thread, opened on first use: opening one costs more
// than converting a short text with it.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // glibc says EINVAL also where it could not load its GBK module (no descriptor left,
    // no memory): the words say so, beside the errno.
    if (!ok()) {
      const int failed = errno;
      throw Unavailable(failed, std::generic_category(),
                        std::string("cannot convert text between GBK and UTF-8: iconv_open(\"") + to + "\", \"" +
                            from + "\") failed" +
                            (failed == EINVAL ? " (its GBK module could not be loaded: too many open files, too "
                                                "little memory, or none installed)"
                                              : ""));
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in whole; the result holds at most `growth` bytes per input byte.
  bool Convert(const std::string& in, std::size_t growth, std::string* out) {
    out->clear();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a failed text may leave a shift state
    const std::size_t room = in.size() * growth + 16;
    if (scratch_.size() < room) scratch_.resize(room);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = scratch_.data();
    std::size_t dst_left = room;
    const bool done = iconv(cd_, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1) &&
                      src_left == 0 &&
                      iconv(cd_, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1);
    if (done) out->assign(scratch_.data(), room - dst_left);
    return done;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
  std::vector<char> scratch_;  // kept between texts
};

}  // namespace

// A GBK character is at most two bytes, whose UTF-8 form is at most three.
bool FromUtf8(const std::string& utf8, std::string* out) {
  if (IsAscii(utf8)) {
    *out = utf8;
    return true;
  }
  thread_local Converter to_gbk("GBK", "UTF-8");
  return to_gbk.Convert(utf8, 1, out);
}

bool ToUtf8(const std::string& bytes, std::string* out) {
  if (IsAscii(bytes)) {
    *out = bytes;
    return true;
  }
  thread_local Converter to_utf8("UTF-8", "GBK");
  return to_utf8.Convert(bytes, 2, out);
}

#endif

}  // namespace gbk
