#include "controller/server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "common/logging.hpp"
#include "mcp/test_http.hpp"

namespace {

// FakeCatalog provides a module for every tool of the table, each with a
// definition, unless told that a definition failed or a module is missing.
class FakeCatalog {
public:
    explicit FakeCatalog(std::set<std::string> failed = {}, std::set<std::string> missing = {}) {
        for (const auto& row : controller::ToolTable()) {
            std::string name(row.name);
            if (missing.count(name)) continue;
            auto& def = defs_.emplace_back();
            if (!failed.count(name)) def = mcp::Tool{name, "d", R"({"type":"object"})"};
            entries_[name] = tools::CatalogEntry{
                name, &def, [name](const mcp::CallRequest&, const nlohmann::json&) {
                    return mcp::CallToolResult::Text(name);
                }};
        }
    }
    controller::CatalogLookup Lookup() const {
        return [this](const std::string& name) -> const tools::CatalogEntry* {
            auto it = entries_.find(name);
            return it == entries_.end() ? nullptr : &it->second;
        };
    }

private:
    std::deque<std::optional<mcp::Tool>> defs_;
    std::map<std::string, tools::CatalogEntry> entries_;
};

std::vector<std::string> listedNames(const mcp::Server& server) {
    auto r = server.Dispatch({"tools/list", nullptr, nullptr});
    std::vector<std::string> names;
    if (r.ok() && r->tools())
        for (const auto& t : r->tools()->tools) names.push_back(t.name);
    return names;
}

std::vector<std::string> tableNames(bool (*keep)(const controller::ToolRow&)) {
    std::vector<std::string> out;
    for (const auto& row : controller::ToolTable())
        if (keep(row)) out.emplace_back(row.name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ToolTable, GroupTotals) {
    std::map<std::string, int> count;
    std::set<std::string> names;
    for (const auto& row : controller::ToolTable()) {
        ++count[std::string(row.service) + "/" + std::string(row.operation)];
        names.emplace(row.name);
    }
    EXPECT_EQ(names.size(), 55u);
    EXPECT_EQ(count, (std::map<std::string, int>{{"chat/query", 3},
                                                 {"chat/update", 8},
                                                 {"crm/query", 8},
                                                 {"crm/update", 7},
                                                 {"organization/query", 2},
                                                 {"sfa/query", 13},
                                                 {"sfa/update", 14}}));
}

TEST(ToolList, SplitTrimsAndDropsEmptyPieces) {
    EXPECT_EQ(controller::splitToolList("  GETTALKLIST, ,postmessage "),
              (std::vector<std::string>{"GETTALKLIST", "postmessage"}));
    EXPECT_EQ(controller::splitToolList(""), std::vector<std::string>{});
    EXPECT_EQ(controller::splitToolList(",,\t,"), std::vector<std::string>{});
    EXPECT_EQ(controller::splitToolList("a,a"), (std::vector<std::string>{"a", "a"}));
}

struct RegistrationCase {
    std::string name;
    const char* allow;  // null leaves ALLOW_TOOLS unset
    const char* deny;
    size_t count;
    std::vector<std::string> mustHave;
    std::vector<std::string> mustLack;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class Registration : public ::testing::TestWithParam<RegistrationCase> {
protected:
    void SetUp() override { saveAndSet(); }
    void TearDown() override {
        restore("ALLOW_TOOLS", savedAllow_);
        restore("DENY_TOOLS", savedDeny_);
    }
    void saveAndSet() {
        savedAllow_ = get("ALLOW_TOOLS");
        savedDeny_ = get("DENY_TOOLS");
        restore("ALLOW_TOOLS", GetParam().allow ? std::optional<std::string>(GetParam().allow) : std::nullopt);
        restore("DENY_TOOLS", GetParam().deny ? std::optional<std::string>(GetParam().deny) : std::nullopt);
    }
    static std::optional<std::string> get(const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* n, const std::optional<std::string>& v) {
        if (v) ::setenv(n, v->c_str(), 1);
        else ::unsetenv(n);
    }
    std::optional<std::string> savedAllow_, savedDeny_;
};

// The whole assembly as a client sees it: lists read from the environment,
// the handler built, tools/list posted.
TEST_P(Registration, ListsDecideTheOfferedTools) {
    const auto& c = GetParam();
    FakeCatalog catalog;
    auto handler = controller::createServerHandler(nullptr, catalog.Lookup());
    mcp::testing::Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ex.Run(handler);
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 1u) << ex.rec.body();
    auto reply = nlohmann::json::parse(events[0]);
    std::set<std::string> names;
    for (const auto& t : reply["result"]["tools"]) names.insert(t["name"].get<std::string>());
    EXPECT_EQ(names.size(), c.count);
    for (const auto& n : c.mustHave) EXPECT_TRUE(names.count(n)) << n;
    for (const auto& n : c.mustLack) EXPECT_FALSE(names.count(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(
        RegistrationCase{"NeitherList", nullptr, nullptr, 55, {"getTalkInfo", "deleteReportComment"}, {}},
        RegistrationCase{"BothEmpty", "", " , ", 55, {}, {}},
        RegistrationCase{"AllowPaddedNames", "  GETTALKLIST, ,postmessage ", nullptr, 2,
                         {"getTalkList", "postMessage"}, {}},
        RegistrationCase{"AllowAndDenyChat", "chat", "chat", 11, {"getTalkInfo", "postMessageMovieProcedure"},
                         {"getClientList"}},
        RegistrationCase{"AllowQuery", "query", nullptr, 26, {"getUserList", "getReportTemplate"}, {"postMessage"}},
        RegistrationCase{"AllowSfaDenyDeleteOrder", "sfa", "deleteOrder", 27, {"deleteOrder"}, {}},
        RegistrationCase{"DenyOrganization", nullptr, "organization", 53, {}, {"getUserList", "getOrganizationList"}},
        RegistrationCase{"DenyUpdate", nullptr, "update", 26, {"getTalkInfo"}, {"deleteTalk"}},
        RegistrationCase{"DenyUpdateAndCrm", nullptr, "update,crm", 18, {"getUserList"}, {"getClientList"}},
        RegistrationCase{"AllowUnknownWord", "nothing", "chat", 0, {}, {}},
        RegistrationCase{"AllowDottedForm", "chat.query", nullptr, 0, {}, {}},
        RegistrationCase{"DenyUpperService", nullptr, "SFA", 28, {"getTalkInfo"}, {"getOrderList"}}),
    [](const auto& info) { return info.param.name; });

TEST(RegisterTools, OnlyAllowedToolsReachTheServer) {
    FakeCatalog catalog;
    mcp::Server server({"norvak", "0.1.0"});
    controller::registerTools(server, {"query"}, {}, catalog.Lookup());
    EXPECT_EQ(listedNames(server), tableNames([](const controller::ToolRow& r) { return r.operation == "query"; }));
}

TEST(RegisterTools, SkipsMissingModulesAndFailedDefinitions) {
    FakeCatalog catalog({"deleteTalk", "getUserList"}, {"getTalkInfo"});
    mcp::Server server({"norvak", "0.1.0"});
    ::testing::internal::CaptureStderr();
    controller::registerTools(server, {}, {}, catalog.Lookup());
    std::string log = ::testing::internal::GetCapturedStderr();

    auto names = listedNames(server);
    EXPECT_EQ(names.size(), 52u);
    for (const char* gone : {"deleteTalk", "getUserList", "getTalkInfo"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;

    // One line per failed definition, in table order, naming groups, not the tool.
    const std::string first = "[ERROR] 定義に失敗したツールがあるため登録をスキップします (サービス=chat, 操作=update)\n";
    const std::string second =
        "[ERROR] 定義に失敗したツールがあるため登録をスキップします (サービス=organization, 操作=query)\n";
    auto a = log.find(first), b = log.find(second);
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST(RegisterTools, HandlersAreTheModules) {
    FakeCatalog catalog;
    mcp::Server server({"norvak", "0.1.0"});
    controller::registerTools(server, {"getOrderList"}, {}, catalog.Lookup());
    auto r = server.Dispatch({"tools/call", {{"name", "getOrderList"}}, nullptr});
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r->call(), nullptr);
    EXPECT_EQ(r->call()->content.at(0).text, "getOrderList");
}

TEST(IsToolUsable, AllowListAloneDecides) {
    struct Case {
        std::vector<std::string> allow, deny;
        bool want;
    };
    const std::vector<Case> cases = {
        {{}, {}, true},
        {{"SFA"}, {"deleteOrder"}, true},
        {{}, {"deleteorder"}, false},
        {{}, {"UPDATE"}, false},
        {{"chat"}, {}, false},
        {{}, {"chat"}, true},
        {{"sfa.update"}, {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller::isToolUsable("deleteOrder", "sfa", "update", c.allow, c.deny), c.want)
            << ::testing::PrintToString(c.allow) << " " << ::testing::PrintToString(c.deny);
}

}  // namespace
