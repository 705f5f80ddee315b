/*
 * Checks which catalog tools the allow and deny lists let through to an MCP server, and how those
 * tools are then listed, annotated and called. The Registration cases take the long way:
 * environment variables, LoadEndpointSettings, createServerHandler, then a posted tools/list. The
 * other server tests call registerTools directly on a local server, with FakeCatalog rows whose
 * answers are predictable, and read the result back through Dispatch or a posted request. Expected
 * name sets are mostly computed from the registry's own rows by registryNames, so the cases state
 * a rule over rows and not a fixed list of tools.
 */
#include "controller/server.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "common/env_guard_for_test.hpp"
#include "common/logging.hpp"
#include "common/text.hpp"
#include "controller/filter.hpp"
#include "mcp/streamable.hpp"
#include "mcp/test_http.hpp"

namespace {

// FakeCatalog has an entry for every row of the real registry, each with a
// definition and a handler that answers with the tool's name, unless told
// that a definition failed.
class FakeCatalog {
public:
    // Each fake entry points at the real row's info, so name, group, operation and annotations are
    // the registry's own; only the definition and the handler are replaced. Names in |failed| must
    // be spelled exactly as in the registry, since the lookup does not fold case.
    explicit FakeCatalog(std::set<std::string> failed = {}) {
        for (const auto& real : tools::Catalog()) {
            std::string name(real.name());
            std::optional<mcp::Tool> def;
            // A failed name keeps its row but has no definition, which is the state registerTools
            // has to skip and log.
            if (!failed.count(name)) def = mcp::Tool{name, "d", R"({"type":"object"})"};
            // The handler captures |name| by value because the local string ends with this pass of
            // the loop, while the handler is called much later.
            entries_.push_back(tools::CatalogEntry{real.info, std::move(def), [name](const tools::Context&, const mcp::CallRequest&, const nlohmann::json&) {
                                                       return mcp::CallToolResult::Text(name);
                                                   }});
        }
    }
    // The reference is valid only as long as the FakeCatalog lives. The tests declare the catalog
    // before the server, so it is destroyed after it.
    const std::vector<tools::CatalogEntry>& entries() const { return entries_; }

private:
    std::vector<tools::CatalogEntry> entries_;
};

// Returns the names in the order of the reply, unsorted, so that comparing with registryNames also
// checks the listing order. A failed dispatch or a reply without a tool list gives an empty
// vector.
std::vector<std::string> listedNames(const mcp::Server& server) {
    auto r = server.Dispatch({"tools/list", nullptr, nullptr});
    std::vector<std::string> names;
    if (r.ok() && r->tools())
        for (const auto& t : r->tools()->tools) names.push_back(t.name);
    return names;
}

using RowTest = bool (*)(const tools::ToolInfo&);

// registryNames lists, sorted, the registry's tools that |keep| accepts.
std::vector<std::string> registryNames(RowTest keep) {
    std::vector<std::string> out;
    for (const auto& e : tools::Catalog())
        if (keep(*e.info)) out.emplace_back(e.name());
    // Sorted by bytes to match the order of tools/list; the catalog itself is in registration
    // order, which need not be the same.
    std::sort(out.begin(), out.end());
    return out;
}

// The first input has three pieces; the middle one is blank after trimming and is dropped. Letter
// case is kept, as folding belongs to the matching step, and a repeated entry stays repeated.
TEST(ToolList, SplitTrimsAndDropsEmptyPieces) {
    EXPECT_EQ(controller::splitToolList("  GETTALKLIST, ,postmessage "),
              (std::vector<std::string>{"GETTALKLIST", "postmessage"}));
    EXPECT_EQ(controller::splitToolList(""), std::vector<std::string>{});
    // A tab is trimmed like a space, so this input has no piece left.
    EXPECT_EQ(controller::splitToolList(",,\t,"), std::vector<std::string>{});
    EXPECT_EQ(controller::splitToolList("a,a"), (std::vector<std::string>{"a", "a"}));
}

// One run of the assembly: the two variables going in and a predicate for the registry rows that
// must come out.
struct RegistrationCase {
    std::string name;
    const char* allow;  // null leaves ALLOW_TOOLS unset
    // Null leaves DENY_TOOLS unset; an empty string sets it to an empty value, and the first two
    // cases check that both mean no list.
    const char* deny;
    RowTest offered;  // the registry rows that must be offered, and no others
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RegistrationCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class Registration : public ::testing::TestWithParam<RegistrationCase> {
protected:
    // Handles both variables in every case, also the absent ones, so that lists from the
    // surrounding environment cannot change the outcome. It has to run before the test body, where
    // LoadEndpointSettings reads them.
    void SetUp() override {
        env_.Set("ALLOW_TOOLS", GetParam().allow ? std::optional<std::string>(GetParam().allow) : std::nullopt);
        env_.Set("DENY_TOOLS", GetParam().deny ? std::optional<std::string>(GetParam().deny) : std::nullopt);
    }
    env::testing::EnvGuard env_;
};

// The whole assembly as a client sees it: lists read from the environment,
// the handler built over the real registry, tools/list posted.
TEST_P(Registration, ListsDecideTheOfferedTools) {
    const auto& c = GetParam();
    auto settings = controller::LoadEndpointSettings();
    ASSERT_TRUE(settings.ok());
    // With no filter and no catalog given, the defaults apply: no middleware and the real
    // registry. An empty Context is enough because the test lists tools and calls none.
    auto handler = controller::createServerHandler(tools::Context{}, *settings);
    mcp::testing::Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ex.Run(handler);
    auto events = ex.Events();
    // Fatal on failure, because the next step reads events[0]; the body is printed to show what
    // came instead.
    ASSERT_EQ(events.size(), 1u) << ex.rec.body;
    auto reply = nlohmann::json::parse(events[0]);
    std::vector<std::string> names;
    for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"].get<std::string>());
    // Listed in byte order of their names.
    EXPECT_EQ(names, registryNames(c.offered));
}

bool any(const tools::ToolInfo&) { return true; }
bool none(const tools::ToolInfo&) { return false; }

// A list of " , " has no usable piece and counts as empty, so every tool is offered. Allowing and
// denying "chat" together still offers chat, since a non-empty allow list alone decides. "nothing"
// matches no row, yet the allow list is not empty, so no tool is offered and the deny list is not
// consulted. "chat.query" fails because an entry must equal a whole name, service or operation.
// The last argument turns the case name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(
        RegistrationCase{"NeitherList", nullptr, nullptr, any},
        RegistrationCase{"BothEmpty", "", " , ", any},
        RegistrationCase{"AllowPaddedNames", "  GETTALKLIST, ,postmessage ", nullptr,
                         [](const tools::ToolInfo& r) { return r.name == "getTalkList" || r.name == "postMessage"; }},
        RegistrationCase{"AllowAndDenyChat", "chat", "chat", [](const tools::ToolInfo& r) { return r.group == "chat"; }},
        RegistrationCase{"AllowQuery", "query", nullptr,
                         [](const tools::ToolInfo& r) { return r.operation == "query"; }},
        RegistrationCase{"AllowSfaDenyDeleteOrder", "sfa", "deleteOrder",
                         [](const tools::ToolInfo& r) { return r.group == "sfa"; }},
        RegistrationCase{"DenyOrganization", nullptr, "organization",
                         [](const tools::ToolInfo& r) { return r.group != "organization"; }},
        RegistrationCase{"DenyUpdate", nullptr, "update",
                         [](const tools::ToolInfo& r) { return r.operation == "query"; }},
        RegistrationCase{"DenyUpdateAndCrm", nullptr, "update,crm",
                         [](const tools::ToolInfo& r) { return r.operation == "query" && r.group != "crm"; }},
        RegistrationCase{"AllowUnknownWord", "nothing", "chat", none},
        RegistrationCase{"AllowDottedForm", "chat.query", nullptr, none},
        RegistrationCase{"DenyUpperService", nullptr, "SFA", [](const tools::ToolInfo& r) { return r.group != "sfa"; }}),
    [](const auto& info) { return info.param.name; });

// The lists are passed in directly here, so the environment plays no part.
TEST(RegisterTools, OnlyAllowedToolsReachTheServer) {
    FakeCatalog catalog;
    mcp::Server server({"norvak", "0.1.0"});
    controller::registerTools(server, tools::Context{}, {"query"}, {}, catalog.entries());
    EXPECT_EQ(listedNames(server), registryNames([](const tools::ToolInfo& r) { return r.operation == "query"; }));
}

TEST(RegisterTools, SkipsFailedDefinitions) {
    // The two tools differ in both service and operation, so each log line below can be traced to
    // one of them.
    FakeCatalog catalog({"deleteTalk", "getUserList"});
    mcp::Server server({"norvak", "0.1.0"});
    ::testing::internal::CaptureStderr();
    // Only this call runs while standard error is captured, so the line count at the end covers
    // registration alone.
    controller::registerTools(server, tools::Context{}, {}, {}, catalog.entries());
    std::string log = ::testing::internal::GetCapturedStderr();

    auto names = listedNames(server);
    // A missing definition drops its own row and must not stop the walk: all the others are still
    // registered.
    EXPECT_EQ(names.size(), tools::Catalog().size() - 2);
    for (const char* gone : {"deleteTalk", "getUserList"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;

    // One line per failed definition, in table order, naming groups, not the tool.
    const std::string first = "[ERROR] 定義に失敗したツールがあるため登録をスキップします (サービス=chat, 操作=update)\n";
    const std::string second =
        "[ERROR] 定義に失敗したツールがあるため登録をスキップします (サービス=organization, 操作=query)\n";
    auto a = log.find(first), b = log.find(second);
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    // Exactly two line ends means that no further message, such as one for a tool that was
    // registered, got into the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// The fake handler answers with its own tool's name, so the text of the reply shows which row's
// handler the server ran.
TEST(RegisterTools, HandlersAreTheModules) {
    FakeCatalog catalog;
    mcp::Server server({"norvak", "0.1.0"});
    controller::registerTools(server, tools::Context{}, {"getUserList"}, {}, catalog.entries());
    auto r = server.Dispatch({"tools/call", {{"name", "getUserList"}}, nullptr});
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r->call(), nullptr);
    EXPECT_EQ(r->call()->content.at(0).text, "getUserList");
}

// Every module's row agrees with itself everywhere it is read: its own
// definition, each allow-list form that names it, and the filter's path map.
TEST(Registry, RowsAgreeWithListsAndFilter) {
    // Collects the names seen so far; insert reports false in |second| when a later row repeats
    // one.
    std::set<std::string> names;
    for (const auto& e : tools::Catalog()) {
        const tools::ToolInfo& row = *e.info;
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(std::string(row.name)).second) << "listed twice";
        // Fatal on failure, as the following lines dereference the definition.
        ASSERT_TRUE(e.tool.has_value());
        EXPECT_EQ(e.tool->name, row.name);
        EXPECT_EQ(e.tool->description, row.description);
        EXPECT_TRUE(row.group == "chat" || row.group == "crm" || row.group == "organization" || row.group == "sfa");
        EXPECT_TRUE(row.operation == "query" || row.operation == "update");
        EXPECT_TRUE(row.path.starts_with("/api/")) << row.path;
        EXPECT_TRUE(row.method == "GET" || row.method == "POST") << row.method;

        // Four forms must select the row: its name as written, the name in lower case, its service
        // and its operation.
        for (std::string entry : {std::string(row.name), common::ToLowerAscii(row.name), std::string(row.group),
                                  std::string(row.operation)}) {
            // A fresh catalog and fresh servers for each entry keep one round's registrations from
            // showing up in the next.
            FakeCatalog catalog;
            mcp::Server server({"norvak", "0.1.0"});
            controller::registerTools(server, tools::Context{}, {entry}, {}, catalog.entries());
            auto listed = listedNames(server);
            // Counts this one name and does not compare whole lists, because a service or
            // operation entry may admit other tools as well.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), std::string(row.name)), 1) << "allow " << entry;
            mcp::Server denied({"norvak", "0.1.0"});
            controller::registerTools(denied, tools::Context{}, {}, {entry}, catalog.entries());
            listed = listedNames(denied);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), std::string(row.name)), 0) << "deny " << entry;
        }
        // The filter keeps the tool for its own path, in any letter case.
        std::string upper(row.path);
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The result must be exactly this one name. Two rows with the same path would give the
        // same set but expect different names, so at least one of them would fail here.
        EXPECT_EQ(controller::createAvailableToolMap({upper}),
                  std::set<std::string>{std::string(row.name)});
    }
}

// Only name and operation are filled in. A query is read-only and leaves destructiveHint unset.
// For an update the name makes the difference: the delete and update examples are destructive,
// while register, create and post are not.
TEST(Annotations, FollowTheRow) {
    struct Case {
        tools::ToolInfo row;
        mcp::ToolAnnotations want;
    };
    const Case cases[] = {
        {{.name = "getOrderList", .operation = "query"}, {.readOnlyHint = true, .openWorldHint = false}},
        {{.name = "deleteTalk", .operation = "update"},
         {.readOnlyHint = false, .destructiveHint = true, .openWorldHint = false}},
        {{.name = "updateTalkMember", .operation = "update"},
         {.readOnlyHint = false, .destructiveHint = true, .openWorldHint = false}},
        {{.name = "registerClient", .operation = "update"},
         {.readOnlyHint = false, .destructiveHint = false, .openWorldHint = false}},
        {{.name = "createTalkOrProcedure", .operation = "update"},
         {.readOnlyHint = false, .destructiveHint = false, .openWorldHint = false}},
        {{.name = "postMessageImageProcedure", .operation = "update"},
         {.readOnlyHint = false, .destructiveHint = false, .openWorldHint = false}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::AnnotationsFor(c.row), c.want) << c.row.name;
}

TEST(Annotations, PublishedInToolsList) {
    FakeCatalog catalog;
    mcp::Server server({"norvak", "0.1.0"});
    controller::registerTools(server, tools::Context{}, {"deleteTalk", "getTalkInfo", "postMessage"}, {}, catalog.entries());
    mcp::testing::Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    // The handler asks this callback for the server; it hands out the local one by address, which
    // lives until the end of the test.
    ex.Run(mcp::NewStreamableHandler([&](const httpserver::Request&) { return &server; }));
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 1u);
    const std::string& text = events[0];
    // Compared as raw text to pin the key order and the absence of destructiveHint for a read-only
    // tool. Each piece ends with the tool's closing brace, so an additional field at the end would
    // be noticed too.
    for (const char* want :
         {R"("name":"deleteTalk","description":"d","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":true,"openWorldHint":false}})",
          R"("name":"getTalkInfo","description":"d","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true,"openWorldHint":false}})",
          R"("name":"postMessage","description":"d","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false,"destructiveHint":false,"openWorldHint":false}})"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// Each case asks about the same tool, deleteOrder of sfa with operation update. Allowing "SFA"
// wins over denying "deleteOrder", allowing only "chat" shuts the tool out, and denying "chat"
// does not concern it. "UPDATE" and "deleteorder" match through case folding, while "sfa.update"
// equals none of the three words.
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
