// The tool families' case tables and the published-schema snapshot, checked
// in process through the whole MCP path: JSON-RPC over the streamable
// handler, the server with every registered tool, validation, decoding, the
// tool module, and a recording stand-in for the backend sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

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

// updating says whether the snapshot tests write what the registry makes
// (NORVAK_UPDATE_SNAPSHOTS=1) instead of comparing with it; the diff is then
// reviewed like any other change.
bool updating() {
    const char* v = std::getenv("NORVAK_UPDATE_SNAPSHOTS");
    return v && std::string(v) == "1";
}

constexpr const char* kUpdateHint =
    "NORVAK_UPDATE_SNAPSHOTS=1 build/test/unit_tests --gtest_filter='SchemaSnapshot.*:ReadmeToolTable.*' "
    "writes the snapshots from the registry";

// SnapshotFile is one schema snapshot file, line by line.
struct SnapshotFile {
    std::filesystem::path path;
    std::vector<std::string> lines;
};

std::vector<SnapshotFile> readSnapshotFiles() {
    std::vector<SnapshotFile> files;
    for (const auto& p : filesWith(".schemas")) {
        SnapshotFile f{p, {}};
        std::ifstream in(p);
        for (std::string line; std::getline(in, line);) f.lines.push_back(line);
        files.push_back(std::move(f));
    }
    return files;
}

// snapshotLine is a tool's published definition as its snapshot line.
std::string snapshotLine(const CatalogEntry& e) {
    return e.tool->name + "\t" + e.tool->description + "\t" + e.tool->inputSchema;
}

// updateSchemaSnapshots rewrites the snapshot files from the registry: a
// changed line in place, a new tool after the tool registered before it in
// its group (in <group>.schemas when it is the group's first), a tool no
// longer registered dropped.
void updateSchemaSnapshots() {
    auto files = readSnapshotFiles();
    auto find = [&](const std::string& name) -> std::pair<SnapshotFile*, size_t> {
        for (auto& f : files)
            for (size_t i = 0; i < f.lines.size(); ++i)
                if (f.lines[i].starts_with(name + "\t")) return {&f, i};
        return {nullptr, 0};
    };
    std::set<std::string> registered;
    std::map<std::string, std::string> previousInGroup;
    for (const auto& e : Catalog()) {
        ASSERT_TRUE(e.tool.has_value()) << e.name();
        const std::string name(e.name()), group(e.info->group);
        registered.insert(name);
        if (auto [f, i] = find(name); f) {
            f->lines[i] = snapshotLine(e);
        } else if (auto prev = previousInGroup.find(group); prev != previousInGroup.end()) {
            auto [pf, pi] = find(prev->second);
            pf->lines.insert(pf->lines.begin() + static_cast<std::ptrdiff_t>(pi) + 1, snapshotLine(e));
        } else {
            // The group's first tool opens <group>.schemas, after its comments.
            const auto path = tablesDir() / (group + ".schemas");
            auto f = std::find_if(files.begin(), files.end(), [&](const SnapshotFile& x) { return x.path == path; });
            if (f == files.end()) f = files.insert(files.end(), SnapshotFile{path, {}});
            auto at = std::find_if(f->lines.begin(), f->lines.end(),
                                   [](const std::string& line) { return line.empty() || line[0] != '#'; });
            f->lines.insert(at, snapshotLine(e));
        }
        previousInGroup[group] = name;
    }
    for (auto& f : files) {
        std::erase_if(f.lines, [&](const std::string& line) {
            return !line.empty() && line[0] != '#' && !registered.count(line.substr(0, line.find('\t')));
        });
        std::ofstream out(f.path, std::ios::binary);
        for (const auto& line : f.lines) out << line << "\n";
    }
}

// The published definitions (name, description, input schema) of every tool
// of the registry, against the snapshot files: one line per tool,
// "name<TAB>description<TAB>schema".
TEST(SchemaSnapshot, EveryRegisteredToolMatchesItsLine) {
    if (updating()) updateSchemaSnapshots();
    std::map<std::string, std::pair<std::string, std::string>> snapshot;
    for (const auto& f : readSnapshotFiles()) {
        for (const auto& line : f.lines) {
            if (line.empty() || line[0] == '#') continue;
            auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            ASSERT_NE(t2, std::string::npos) << f.path << ": " << line;
            std::string name = line.substr(0, t1);
            EXPECT_TRUE(snapshot.emplace(name, std::pair{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)}).second)
                << name << " twice";
        }
    }
    for (const auto& e : Catalog()) {
        std::string name(e.name());
        auto it = snapshot.find(name);
        if (it == snapshot.end()) {
            ADD_FAILURE() << name << " has no snapshot line; " << kUpdateHint;
            continue;
        }
        ASSERT_TRUE(e.tool.has_value()) << name;
        EXPECT_EQ(e.tool->name, name);
        EXPECT_EQ(e.tool->description, it->second.first) << name << "; " << kUpdateHint;
        EXPECT_EQ(e.tool->inputSchema, it->second.second) << name << "; " << kUpdateHint;
        snapshot.erase(it);
    }
    for (const auto& [name, _] : snapshot) ADD_FAILURE() << name << " is in the snapshot but not in the registry";
}

// toolTableRows is the README's tool table as the registry makes it: one row
// per service group, its tools in registration order.
std::map<std::string, std::string> toolTableRows() {
    std::map<std::string, std::string> rows;
    for (const auto& e : Catalog()) {
        std::string& row = rows[std::string(e.info->group)];
        row += (row.empty() ? "" : ", ") + ("`" + std::string(e.name()) + "`");
    }
    for (auto& [group, row] : rows) row = "| " + group + " | " + row + " |";
    return rows;
}

// The README's tool table is made from the registry: when updating, this
// test writes the rows of the groups it finds there (a new group needs its
// row added once by hand); otherwise it checks that the rows are as the
// registry makes them, every group listed once.
TEST(ReadmeToolTable, MatchesTheRegistry) {
    const auto path = tablesDir().parent_path().parent_path() / "README.md";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "README.md not found beside " << tablesDir();
    const auto rows = toolTableRows();
    const bool update = updating();
    std::string text;
    std::map<std::string, std::string> listed;
    for (std::string line; std::getline(in, line);) {
        for (const auto& [group, row] : rows) {
            if (!line.starts_with("| " + group + " |")) continue;
            EXPECT_FALSE(listed.count(group)) << group << " has two rows";
            listed[group] = line;
            if (update) line = row;
        }
        text += line + "\n";
    }
    in.close();
    if (update) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(listed, rows) << "the README's tool table differs from the registry; " << kUpdateHint;
}

}  // namespace
}  // namespace tools::testkit
