// Failure codes are -(f * 1000) - offset in 32-bit two's complement for every function
// number, also those whose product overflows 32 bits (a misrouted call).
#include <gtest/gtest.h>

#include <cstdint>

#include "pipeline.h"

namespace {

struct CodeCase {
  const char* name;
  NvLong function;
  NvLong offset;
  NvLong expected;
};

const CodeCase kCases[] = {
    {"RegisteredNoUpstream", 125001, 997, -125001997},
    {"RegisteredInputError", 193015, 996, -193015996},
    {"LargestFunction", 2147483647, 997, 3},
    {"SmallestFunction", -2147483647 - 1, 997, -997},
    {"SmallestFunctionOwnCode", -2147483647 - 1, 1, -1},
    {"FirstOverflowingProduct", 2147484, 996, 2147482300},
    {"WrapsPastSmallest", -2147484, 2, -2147483298},
    {"NegativeFunction", -1, 996, 4},
    {"ZeroFunction", 0, 2, -2},
    {"ProductNearTwoToThe32", 4294967, 1, 295},
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class FailureCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FailureCodes, WrapInTwosComplement) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(xnl::FailureCode(c.function, c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Extremes, FailureCodes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FailureCodes, NamedCodesUseTheirOffsets) {
  EXPECT_EQ(xnl::NoUpstreamCode(2147483647), 3);
  EXPECT_EQ(xnl::InputErrorCode(2147483647), 4);
  EXPECT_EQ(xnl::NoUpstreamCode(125001), -125001997);
  EXPECT_EQ(xnl::InputErrorCode(125001), -125001996);
}

}  // namespace
