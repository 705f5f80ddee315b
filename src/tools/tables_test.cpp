// The tool families' case tables and the published-schema snapshot, checked
// in process through the whole MCP path: JSON-RPC over the streamable
// handler, the server with every registered tool, validation, decoding, the
// tool module, and a recording stand-in for the backend sender.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "controller/server.hpp"
#include "mcp/test_http.hpp"
#include "tools/catalog.hpp"
#include "tools/testkit/case_table.hpp"
#include "tools/testkit/fake_backend.hpp"

namespace tools::testkit {
namespace {

constexpr const char* kAnswer = R"({"appStatus":{"code":"S000","message":""},"result":"<ok>"})";

std::filesystem::path tablesDir() {
    if (const char* dir = std::getenv("NORVAK_TOOL_CASES_DIR")) return dir;
    return NORVAK_TOOL_CASES_DIR;
}

std::vector<std::filesystem::path> filesWith(const std::string& ext) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tablesDir(), ec))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// testName turns "crm_clients" and "NoArguments" into "CrmClientsNoArguments".
std::string testName(const TableCase& c) {
    std::string out;
    bool up = true;
    for (char ch : c.file + "_" + c.name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        up = false;
    }
    return out;
}

std::vector<TableCase> allCases() {
    std::vector<TableCase> out;
    for (const auto& p : filesWith(".cases")) {
        std::string problem;
        auto cases = ParseCaseTable(p.string(), p.stem().string(), problem);
        if (!problem.empty()) {
            TableCase broken;
            broken.file = p.stem().string();
            broken.name = "Malformed";
            broken.error = problem;
            broken.tool = "";
            out.push_back(broken);
            continue;
        }
        out.insert(out.end(), cases.begin(), cases.end());
    }
    return out;
}

class ToolTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ToolTable, Call) {
    const TableCase& c = GetParam();
    ASSERT_FALSE(c.tool.empty()) << *c.error;
    SCOPED_TRACE(c.file + ".cases:" + std::to_string(c.line));
    FakeBackend fake;
    fake.Answer(200, kAnswer);
    const httpserver::Handler handler = controller::createServerHandler(fake.ctx(), {});
    nlohmann::json params = {{"name", c.tool}};
    if (c.args) params["arguments"] = nlohmann::json::parse(*c.args);
    nlohmann::json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}};
    mcp::testing::Exchange ex(msg.dump());
    ex.req.headers.Set("x-norvak-access-token", "tok-1");
    ex.Run(handler);
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 1u) << ex.rec.status << " " << ex.rec.body;
    auto reply = nlohmann::json::parse(events[0]);
    ASSERT_TRUE(reply.contains("result")) << events[0];
    const auto& result = reply["result"];
    ASSERT_EQ(result["content"].size(), 1u) << events[0];
    std::string text = result["content"][0]["text"].get<std::string>();
    bool isError = result.value("isError", false);

    if (c.error) {
        EXPECT_TRUE(isError) << text;
        EXPECT_EQ(text, *c.error);
        EXPECT_TRUE(fake.sent().empty()) << "a request was sent: " << fake.sent()[0].body;
        return;
    }
    EXPECT_FALSE(isError) << text;
    EXPECT_EQ(text, kAnswer);
    ASSERT_EQ(fake.sent().size(), 1u);
    const SentRequest& s = fake.sent()[0];
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.url, "http://backend.test" + c.target);
    if (c.body) {
        EXPECT_TRUE(s.hasBody);
        EXPECT_TRUE(BodyMatches(*c.body, s.body)) << "want " << *c.body << "\n got  " << s.body;
    } else {
        EXPECT_FALSE(s.hasBody) << s.body;
    }
    if (c.contentType) EXPECT_EQ(s.headers.Values("Content-Type"), std::vector<std::string>{*c.contentType});
    else EXPECT_FALSE(s.headers.Has("Content-Type"));
    EXPECT_EQ(s.headers.Values("Authorization"), std::vector<std::string>{"Bearer tok-1"});
    EXPECT_EQ(s.headers.Values("Origin"), std::vector<std::string>{"http://backend.test"});
    EXPECT_EQ(s.retryMax, 3);
}

INSTANTIATE_TEST_SUITE_P(Tables, ToolTable, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<TableCase>& i) { return testName(i.param); });

// The published definitions (name, description, input schema) of every tool
// of the registry, against the snapshot files: one line per tool,
// "name<TAB>description<TAB>schema".
TEST(SchemaSnapshot, EveryRegisteredToolMatchesItsLine) {
    std::map<std::string, std::pair<std::string, std::string>> snapshot;
    for (const auto& p : filesWith(".schemas")) {
        std::ifstream in(p);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            ASSERT_NE(t2, std::string::npos) << p << ": " << line;
            std::string name = line.substr(0, t1);
            EXPECT_TRUE(snapshot.emplace(name, std::pair{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)}).second)
                << name << " twice";
        }
    }
    for (const auto& e : Catalog()) {
        std::string name(e.name());
        auto it = snapshot.find(name);
        if (it == snapshot.end()) {
            ADD_FAILURE() << name << " has no snapshot line";
            continue;
        }
        ASSERT_TRUE(e.tool.has_value()) << name;
        EXPECT_EQ(e.tool->name, name);
        EXPECT_EQ(e.tool->description, it->second.first) << name;
        EXPECT_EQ(e.tool->inputSchema, it->second.second) << name;
        snapshot.erase(it);
    }
    for (const auto& [name, _] : snapshot) ADD_FAILURE() << name << " is in the snapshot but not in the registry";
}

// The README's tool table lists every registered tool under its service
// group, in registration order, and nothing else.
TEST(ReadmeToolTable, MatchesTheRegistry) {
    std::ifstream in(tablesDir().parent_path().parent_path() / "README.md");
    ASSERT_TRUE(in) << "README.md not found beside " << tablesDir();
    std::map<std::string, std::vector<std::string>> listed, registered;
    for (std::string line; std::getline(in, line);) {
        for (const char* group : {"chat", "crm", "organization", "sfa"}) {
            const std::string head = std::string("| ") + group + " |";
            if (!line.starts_with(head)) continue;
            for (size_t open = line.find('`', head.size()); open != std::string::npos;
                 open = line.find('`', open + 1)) {
                const size_t close = line.find('`', open + 1);
                ASSERT_NE(close, std::string::npos) << line;
                listed[group].push_back(line.substr(open + 1, close - open - 1));
                open = close;
            }
        }
    }
    for (const auto& e : Catalog()) registered[std::string(e.info->group)].emplace_back(e.name());
    EXPECT_EQ(listed, registered);
}

}  // namespace
}  // namespace tools::testkit
