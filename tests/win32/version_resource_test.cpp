// The version resource read back from the built DLL, as the host's installer reads it.
#include <windows.h>

#include <string>
#include <vector>

#include "module_test.h"

namespace xnltest {
namespace {

// Reads the DLL's version resource back through the Windows version API and compares it with fixed
// expectations and with the record the module itself returns. The fixture loads the whole resource
// into one buffer before each test, and its lookups return pointers into that buffer. Text goes
// from UTF-16 to code page 936 before it is compared, so the string checks are on GBK bytes. Two
// tests also load the DLL: one as data, to list the resource's languages, the other as a running
// module, to call its export.
constexpr WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 0x0804
constexpr WORD kGbkCodePage = 936;
const LPCWSTR kVersionType = MAKEINTRESOURCEW(16);  // RT_VERSION, whatever UNICODE says
// The high word is the major number and the low word the minor, so 1.2 is 0x00010002.
constexpr DWORD kVersionMs = (1u << 16) | 2;  // 1.2
constexpr DWORD kVersionLs = (0u << 16) | 2;  // .0.2

std::wstring Wide(const std::string& utf8) {
  // One UTF-16 unit per input byte is always room enough: a three-byte character needs one unit, a
  // four-byte one needs two. The resize below trims the rest.
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The resource's UTF-16 text in code page 936; "<no GBK form>" if a character has none.
std::string InGbk(const wchar_t* text) {
  const int length = static_cast<int>(wcslen(text));
  // The conversion call fails on a length of zero, so without this an empty text would be reported
  // as having no GBK form.
  if (length == 0) return "";
  BOOL lossy = FALSE;
  // This first call only measures and detects loss. Without WC_NO_BEST_FIT_CHARS a lookalike could
  // replace a character and leave lossy unset. The length excludes the terminator, so n does too.
  const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return "<no GBK form>";
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, text, length, out.data(), n, nullptr,
                      nullptr);
  return out;
}

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = Wide(ModulePath());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << ModulePath();
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
  }

  // The value at a VerQueryValue path, or null.
  const void* Query(const std::wstring& path, UINT* length) {
    // The value points into block_, so it is valid only while the fixture lives and block_ is not
    // resized. The unit of length depends on the path: bytes for the root and the translation,
    // characters for strings.
    void* value = nullptr;
    *length = 0;
    if (!VerQueryValueW(block_.data(), path.c_str(), &value, length)) return nullptr;
    return value;
  }

  // The string of the Chinese (PRC), GBK block, or null.
  const wchar_t* String(const wchar_t* name) {
    UINT length = 0;
    // The block's key is the language and the code page as four hex digits each: 0804, then 03a8,
    // which is 936.
    const void* value = Query(std::wstring(L"\\StringFileInfo\\080403a8\\") + name, &length);
    return length > 0 ? static_cast<const wchar_t*>(value) : nullptr;
  }

  std::vector<unsigned char> block_;
};

TEST_F(VersionResource, FileAndProductVersionAre1_2_0_2) {
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, kVersionMs);
  EXPECT_EQ(fixed->dwFileVersionLS, kVersionLs);
  EXPECT_EQ(fixed->dwProductVersionMS, kVersionMs);
  EXPECT_EQ(fixed->dwProductVersionLS, kVersionLs);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, TranslationIsChinesePrcInGbk) {
  UINT length = 0;
  const auto* pairs = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(pairs, nullptr);
  // One pair is two WORDs, 4 bytes; a second translation would make it 8 and fail here.
  ASSERT_EQ(length, 2 * sizeof(WORD)) << "exactly one language and code page";
  EXPECT_EQ(pairs[0], kChinesePrc);
  EXPECT_EQ(pairs[1], kGbkCodePage);
}

// Returning TRUE keeps the enumeration going, so every language is gathered, not just the first.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR into) {
  reinterpret_cast<std::vector<WORD>*>(into)->push_back(language);
  return TRUE;
}

// The block name alone leaves the resource itself tagged English.
TEST_F(VersionResource, ResourceIsTaggedChinesePrc) {
  // Mapping the DLL as data is enough to enumerate resources and does not run its entry point.
  HMODULE dll = LoadLibraryExW(Wide(ModulePath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr);
  std::vector<WORD> languages;
  EnumResourceLanguagesW(dll, kVersionType, MAKEINTRESOURCEW(1),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
  FreeLibrary(dll);
  // The braces make a one-element list, not a vector of 0x0804 zeros. Comparing whole vectors also
  // fails on an extra language or on none.
  EXPECT_EQ(languages, std::vector<WORD>{kChinesePrc});
}

TEST_F(VersionResource, FixedStringsReadBackAsGbk) {
  struct Expected {
    const wchar_t* name;
    const char* utf8;
  };
  const Expected kStrings[] = {
      {.name = L"Comments", .utf8 = "XNL业务插件"},
      {.name = L"InternalName", .utf8 = "Z_FENTRALOKE"},
      {.name = L"OriginalFilename", .utf8 = "Z_FENTRALOKE.DLL"},
      {.name = L"FileVersion", .utf8 = "1.2.0.2"},
      {.name = L"ProductVersion", .utf8 = "1.2.0.2"},
  };
  for (const Expected& e : kStrings) {
    // Narrowing unit by unit works because these names are plain ASCII.
    const std::string name(e.name, e.name + wcslen(e.name));
    SCOPED_TRACE(name);
    const wchar_t* value = String(e.name);
    ASSERT_NE(value, nullptr) << "no " << name;
    EXPECT_EQ(InGbk(value), Gbk(e.utf8));
  }
}

// The maker's name and the description are the record's texts, byte for byte in GBK.
TEST_F(VersionResource, CompanyAndDescriptionAreTheRecordsTexts) {
  // A full load this time, since Service has to run to hand over its record.
  HMODULE dll = LoadLibraryA(ModulePath().c_str());
  ASSERT_NE(dll, nullptr);
  auto service =
      reinterpret_cast<ServiceExport>(reinterpret_cast<void*>(GetProcAddress(dll, "Service")));
  ASSERT_NE(service, nullptr);
  const Service_Module* record = service();
  struct Expected {
    const wchar_t* name;
    std::string gbk;
  };
  // FileDescription and ProductName are both held to the record's description.
  const Expected kStrings[] = {
      {.name = L"CompanyName", .gbk = record->vendor},
      {.name = L"FileDescription", .gbk = record->description},
      {.name = L"ProductName", .gbk = record->description},
  };
  for (const Expected& e : kStrings) {
    const std::string name(e.name, e.name + wcslen(e.name));
    SCOPED_TRACE(name);
    const wchar_t* value = String(e.name);
    ASSERT_NE(value, nullptr) << "no " << name;
    EXPECT_EQ(InGbk(value), e.gbk);
    // Two empty texts would compare equal, so the record's own text must be non-empty.
    EXPECT_FALSE(e.gbk.empty());
  }
  FreeLibrary(dll);
}

}  // namespace
}  // namespace xnltest
