// Test support: a tool module's test file checks its published definition:
//
//   INSTANTIATE_TEST_SUITE_P(GetTalkInfo, ToolSchema, testing::Values(kSchema), tools::testkit::SchemaName);
//
// Tool calls are checked from the case tables in tests/tools (tables_test.cpp).
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace tools::testkit {

// SchemaCase is a tool's published definition.
struct SchemaCase {
    std::string tool;
    std::string description;
    std::string schema;  // exact input schema text
};

// PrintTo keeps failure reports readable.
inline void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.tool; }

class ToolSchema : public ::testing::TestWithParam<SchemaCase> {};

inline std::string SchemaName(const ::testing::TestParamInfo<SchemaCase>& info) { return info.param.tool; }

}  // namespace tools::testkit
