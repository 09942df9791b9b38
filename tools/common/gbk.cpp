#include "gbk.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <iconv.h>
#  include <cerrno>
#endif

namespace gbk {

namespace {
// ASCII is the same bytes in UTF-8 and GBK: most item values need no converter.
bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
}  // namespace

#if defined(_WIN32)

namespace {
constexpr UINT kGbk = 936;

bool ToWide(UINT page, DWORD flags, std::string_view in, std::wstring* out) {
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

bool FromUtf8(std::string_view utf8, std::string* out) {
  if (IsAscii(utf8)) {
    out->assign(utf8);
    return true;
  }
  std::wstring wide;
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &wide) && !HasPrivateUse(wide) &&
         FromWide(kGbk, wide, out, true);
}

bool ToUtf8(std::string_view bytes, std::string* out) {
  if (IsAscii(bytes)) {
    out->assign(bytes);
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

  // Converts in whole, straight into *out, given room for `growth_halves` halves of a
  // byte per input byte (more where a text needs it): a long text costs its input and
  // its output, nothing kept beside them.
  bool Convert(std::string_view in, std::size_t growth_halves, std::string* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a failed text may leave a shift state
    out->resize((in.size() * growth_halves + 1) / 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    std::size_t used = 0;
    bool done = false;
    for (bool flushing = false;;) {
      char* dst = out->data() + used;
      std::size_t dst_left = out->size() - used;
      // The text, then the converter's shift state.
      const bool converted = (flushing ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                                : iconv(cd_, &src, &src_left, &dst, &dst_left)) != static_cast<std::size_t>(-1);
      const int failed = converted ? 0 : errno;
      used = out->size() - dst_left;
      if (!converted && failed == E2BIG) {
        out->resize(out->size() + out->size() / 2 + 16);
      } else if (!converted || src_left != 0) {
        break;
      } else if (!flushing) {
        flushing = true;
      } else {
        done = true;
        break;
      }
    }
    out->resize(done ? used : 0);
    // A long text whose room was much more than it took gives the rest back.
    if (out->capacity() > kKeptSlack && out->capacity() - out->size() > out->size() / 4) out->shrink_to_fit();
    return done;
  }

  // Room beyond this left unused in a converted text is given back.
  static constexpr std::size_t kKeptSlack = 64 * 1024;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

}  // namespace

// A GBK character is at most two bytes, whose UTF-8 form is at most three; a UTF-8
// character with a GBK form is at least as long as it.
bool FromUtf8(std::string_view utf8, std::string* out) {
  if (IsAscii(utf8)) {
    out->assign(utf8);
    return true;
  }
  thread_local Converter to_gbk("GBK", "UTF-8");
  return to_gbk.Convert(utf8, 2, out);
}

bool ToUtf8(std::string_view bytes, std::string* out) {
  if (IsAscii(bytes)) {
    out->assign(bytes);
    return true;
  }
  thread_local Converter to_utf8("UTF-8", "GBK");
  return to_utf8.Convert(bytes, 3, out);
}

#endif

}  // namespace gbk
