// The rules every service of the standard form shares, as one parameterised suite.
// A family instantiates it with a table of its services:
//   INSTANTIATE_TEST_SUITE_P(FundCompany, StandardPipeline, ValuesIn(kCases), CaseName);
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "module_test.h"

namespace xnltest {

struct StandardCase {
  std::string name;        // names the service in test output, e.g. "Add125001"
  NvLong func;
  Fields valid;            // passes every test and carries no note
  std::vector<NvLong> non_empty;  // items whose text must be non-empty, in test order
  std::vector<NvLong> present;    // items that must be present
  NvLong relay;            // the upstream function the request is relayed to
  std::string category;    // log category
  std::string composed;    // UTF-8: the composed log text of `valid`
  std::string success;     // UTF-8: the success message
  std::vector<NvLong> success_items = {507, 508};  // answer items of a success, in order
  Fields relay_row = {};   // a row the relay answers with, where the service reads one
  std::vector<NvLong> reads = {};  // when given: the only request items the service may read
  // The items whose text enters `composed` (from `valid`, or from `relay_row` where the
  // request lacks them), each in one place of it.
  std::vector<NvLong> logged = {};
};

inline void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }

class StandardPipeline : public ::testing::TestWithParam<StandardCase> {};

std::string CaseName(const ::testing::TestParamInfo<StandardCase>& info);

}  // namespace xnltest
