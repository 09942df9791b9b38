// The built DLL as the host sees it: Service at ordinal 1 under its plain name, and
// the 92-byte record read at the host's offsets, not through the struct.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "module_test.h"

// The static_asserts of the record's layout hold only where pointers are 32 bits.
static_assert(sizeof(void*) == 4, "the Windows build is 32-bit");
// Readers below take raw bytes up to this size, while the callback test hands the same memory back
// as a Service_Module, so the two views must agree.
static_assert(sizeof(Service_Module) == 92, "module record must be 92 bytes");

namespace xnltest {
namespace {

constexpr WORD kServiceOrdinal = 1;
constexpr std::size_t kRecordSize = 92;

// GetProcAddress's type is a placeholder; the export's own type is ServiceExport.
ServiceExport AsService(FARPROC address) {
  // A null address stays null through both casts, so callers can test the result.
  return reinterpret_cast<ServiceExport>(reinterpret_cast<void*>(address));
}

// Loads the DLL before each test and gives the reference back afterwards. Windows unloads it when
// the last reference goes, so the record's state at load is fresh only if nothing else holds the
// module.
class Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(handle_, nullptr) << ModulePath() << ": error " << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and then there is no handle to free.
    if (handle_) FreeLibrary(handle_);
  }

  FARPROC Export(const char* name) const { return GetProcAddress(handle_, name); }
  FARPROC ExportAt(WORD ordinal) const {
    // GetProcAddress takes a pointer whose high word is zero as an ordinal, which is what the
    // macro builds.
    return GetProcAddress(handle_, MAKEINTRESOURCEA(ordinal));
  }
  const unsigned char* Record() const {
    const ServiceExport service = AsService(ExportAt(kServiceOrdinal));
    return service ? reinterpret_cast<const unsigned char*>(service()) : nullptr;
  }

  HMODULE handle_ = nullptr;
};

// Copying the bytes avoids any demand on alignment or type. The offset must leave four bytes
// inside the record.
std::uint32_t Word(const unsigned char* record, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The field holds a 32-bit address in this process, so the text is read in place, without a copy;
// the field must not be null.
const char* Text(const unsigned char* record, std::size_t offset) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(Word(record, offset)));
}

TEST_F(Dll, ServiceIsOrdinalOneUnderItsPlainNameOnly) {
  const FARPROC by_ordinal = ExportAt(kServiceOrdinal);
  ASSERT_NE(by_ordinal, nullptr) << "no export at ordinal 1";
  EXPECT_EQ(Export("Service"), by_ordinal);
  EXPECT_EQ(ExportAt(kServiceOrdinal + 1), nullptr) << "Service must be the only export";
  // These are the usual C and stdcall decorations and the C++ mangled form; a host asking for the
  // plain name would not find an export that had only one of them.
  for (const char* decorated : {"_Service", "Service@0", "_Service@0", "_Z7Servicev"}) {
    EXPECT_EQ(Export(decorated), nullptr) << "exported as " << decorated;
  }
}

TEST_F(Dll, EveryCallGivesTheSameRecord) {
  const ServiceExport by_ordinal = AsService(ExportAt(kServiceOrdinal));
  const ServiceExport by_name = AsService(Export("Service"));
  ASSERT_NE(by_ordinal, nullptr);
  ASSERT_NE(by_name, nullptr);
  Service_Module* first = by_ordinal();
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(by_ordinal(), first);
    EXPECT_EQ(by_name(), first);
  }
}

TEST_F(Dll, RecordHoldsItsValuesAtTheHostsOffsets) {
  const unsigned char* record = Record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Word(record, 0), 100u);
  EXPECT_GT(std::strlen(Text(record, 4)), 0u) << "vendor";
  EXPECT_GT(std::strlen(Text(record, 8)), 0u) << "description";
  EXPECT_STREQ(Text(record, 12), "Z_FENTRALOKE");
  EXPECT_EQ(std::string(Text(record, 16)), Gbk("参数管理类"));
  // This is the shape of __DATE__, where a day below ten is padded with a space: "Jan  5 2026"
  // matches, and with a single space it would not.
  EXPECT_TRUE(std::regex_match(Text(record, 20), std::regex("[A-Z][a-z]{2} [ 123]\\d \\d{4}")))
      << Text(record, 20);
  EXPECT_EQ(Word(record, 24), 0u) << "event code at load";
  EXPECT_EQ(Word(record, 48), 0u) << "request channel at load";
  EXPECT_NE(Word(record, 68), 0u) << "lifecycle callback";
}

TEST_F(Dll, HostsFieldsAreZeroAtLoad) {
  struct Range {
    std::size_t from, to;
  };
  const unsigned char* record = Record();
  ASSERT_NE(record, nullptr);
  // The ends are exclusive. The ranges cover 20 + 16 + 20 = 56 bytes, and the nine words checked
  // in the test above make up the other 36 of the 92.
  for (const Range r : {Range{.from = 28, .to = 48}, Range{.from = 52, .to = 68},
                        Range{.from = 72, .to = kRecordSize}}) {
    for (std::size_t i = r.from; i < r.to; ++i) {
      EXPECT_EQ(record[i], 0) << "byte " << i;
    }
  }
}

// The callback at offset 68 reads the event code the host wrote at offset 24.
TEST_F(Dll, CallbackAtOffset68ReadsTheEventCodeAtOffset24) {
  auto* record = const_cast<unsigned char*>(Record());
  ASSERT_NE(record, nullptr);
  LifecycleCallback callback;
  std::memcpy(&callback, record + 68, sizeof callback);
  auto* module = reinterpret_cast<Service_Module*>(record);
  for (const std::int32_t event : {0, 1}) {
    SCOPED_TRACE("event code " + std::to_string(event));
    std::vector<standin::Registration> got;
    // The event goes into the DLL's live record before the call, because the callback receives
    // nothing but the record.
    std::memcpy(record + 24, &event, sizeof event);
    standin::SetRegistrationSink(&got);
    EXPECT_TRUE(callback(module));
    // The sink points at a vector local to this pass, so it must be cleared before that vector is
    // destroyed.
    standin::SetRegistrationSink(nullptr);
    // Both events must return true, but only event 1 registers services.
    EXPECT_EQ(got.empty(), event != 1);
  }
  // The loop leaves event 1 behind. Should the DLL stay loaded, a later test would read that
  // instead of the zero it expects at load.
  const std::int32_t at_load = 0;
  std::memcpy(record + 24, &at_load, sizeof at_load);
}

// The names the DLL imports from one of the host's libraries, read from its import table.
std::vector<std::string> ImportsFrom(HMODULE dll, const char* library) {
  // A module handle is the base address of the mapped image, so the table's relative addresses are
  // simply added to it.
  const auto* base = reinterpret_cast<const unsigned char*>(dll);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), library) != 0) continue;
    // The names are read through OriginalFirstThunk because the loader overwrites the FirstThunk
    // table with the resolved addresses.
    for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
         t->u1.AddressOfData != 0; ++t) {
      // An import by ordinal has no name entry to follow.
      if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal)) continue;
      names.push_back(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData)->Name);
    }
  }
  return names;
}

// The host's libraries are built from declarations in long: the module must import its
// calls under those signatures (l), never under int (i).
TEST_F(Dll, ImportsTheHostsCallsWithLongInTheirSignatures) {
  const std::vector<std::string> nvcom = ImportsFrom(handle_, "NvCom20.dll");
  const std::vector<std::string> qelbase = ImportsFrom(handle_, "QelBase20.dll");
  auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // In these mangled names the letters after E are the parameter types: SetItemEllb takes long,
  // long, bool. An int would read i, and the exact lookup would fail.
  for (const char* name : {"_ZN8NorvComm8CSvrComm7GetLongEl", "_ZN8NorvComm8CSvrComm7SetItemEllb",
                           "_ZN8NorvComm8CSvrComm10SetErrMarkEPKcl", "_ZN9CNvClient10CreateHeadEl",
                           "_ZN9CNvClient7SetItemEll"}) {
    EXPECT_TRUE(has(nvcom, name)) << name;
  }
  EXPECT_TRUE(has(qelbase, "_Z14NvRegServiceIDlPFlP14Service_ModuleEPKcS2_S4_l"));
  // Looks for an int as the first parameter, as in CSvrComm7GetLongEi, and is applied to all names
  // found, not just those listed above.
  const std::regex by_int("(^_Z14NvRegServiceIDi|CSvrComm[0-9]+[A-Za-z]+Ei|CNvClient[0-9]+[A-Za-z]+Ei)");
  for (const std::vector<std::string>* names : {&nvcom, &qelbase}) {
    for (const std::string& name : *names) EXPECT_FALSE(std::regex_search(name, by_int)) << name;
  }
}

}  // namespace
}  // namespace xnltest
