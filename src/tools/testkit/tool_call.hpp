// Test support: the one table runner for tool modules. A module's test file
// lists its cases and instantiates the runner's suites with them:
//
//   INSTANTIATE_TEST_SUITE_P(GetTalkInfo, ToolCall, testing::ValuesIn(kCalls), tools::testkit::CaseName);
//   INSTANTIATE_TEST_SUITE_P(GetTalkInfo, ToolSchema, testing::Values(kSchema), tools::testkit::SchemaName);
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace tools::testkit {

// ToolCase is one call: arguments in, and either the one backend request
// that must go out, or the error text that must come back with nothing sent.
struct ToolCase {
    std::string name;  // test name (letters and digits only)
    std::string tool;
    std::string args;  // JSON text of the arguments; "" sends none
    std::string path;  // backend path (query included for GETs)
    std::string body;  // exact body; "" means no body
    std::string method = "POST";
    std::string contentType = "application/json";  // "" means no Content-Type
    std::string error = "";  // when set: the error text, and no request is sent
    bool errorIsPrefix = false;
};

// SchemaCase is a tool's published definition.
struct SchemaCase {
    std::string tool;
    std::string description;
    std::string schema;  // exact input schema text
};

// PrintTo keeps failure reports readable.
inline void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.tool << " " << c.args; }
inline void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.tool; }

class ToolCall : public ::testing::TestWithParam<ToolCase> {};
class ToolSchema : public ::testing::TestWithParam<SchemaCase> {};

inline std::string CaseName(const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; }
inline std::string SchemaName(const ::testing::TestParamInfo<SchemaCase>& info) { return info.param.tool; }

}  // namespace tools::testkit
