// Failure codes are -(f * 1000) - offset in 32-bit two's complement for every function
// number, also those whose product overflows 32 bits (a misrouted call).
#include <gtest/gtest.h>

#include <cstdint>

#include "pipeline.h"

namespace {

// Runs FailureCode over a table of function numbers and offsets, one named test per row, then
// checks that NoUpstreamCode and InputErrorCode give the same results with offsets 997 and 996
// built in.
struct CodeCase {
  const char* name;
  NvLong function;
  NvLong offset;
  NvLong expected;
};

// For 2147484 the product 2147484000 passes the 32-bit maximum; negated, less 996, it is
// -2147484996, and adding 2^32 gives 2147482300. The smallest number is written as -2147483647 - 1
// because 2147483648 does not fit a 32-bit signed literal.
const CodeCase kCases[] = {
    {.name = "RegisteredNoUpstream", .function = 125001, .offset = 997, .expected = -125001997},
    {.name = "RegisteredInputError", .function = 193015, .offset = 996, .expected = -193015996},
    {.name = "LargestFunction", .function = 2147483647, .offset = 997, .expected = 3},
    {.name = "SmallestFunction", .function = -2147483647 - 1, .offset = 997, .expected = -997},
    {.name = "SmallestFunctionOwnCode", .function = -2147483647 - 1, .offset = 1, .expected = -1},
    {.name = "FirstOverflowingProduct", .function = 2147484, .offset = 996, .expected = 2147482300},
    {.name = "WrapsPastSmallest", .function = -2147484, .offset = 2, .expected = -2147483298},
    {.name = "NegativeFunction", .function = -1, .offset = 996, .expected = 4},
    {.name = "ZeroFunction", .function = 0, .offset = 2, .expected = -2},
    {.name = "ProductNearTwoToThe32", .function = 4294967, .offset = 1, .expected = 295},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class FailureCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FailureCodes, WrapInTwosComplement) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(xnl::FailureCode(c.function, c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Extremes, FailureCodes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FailureCodes, NamedCodesUseTheirOffsets) {
  // 2147483647 * 1000 wraps to -1000, so the code is 1000 - 997 = 3, and 4 with offset 996.
  EXPECT_EQ(xnl::NoUpstreamCode(2147483647), 3);
  EXPECT_EQ(xnl::InputErrorCode(2147483647), 4);
  EXPECT_EQ(xnl::NoUpstreamCode(125001), -125001997);
  EXPECT_EQ(xnl::InputErrorCode(125001), -125001996);
}

}  // namespace
