#include "controller/filter.hpp"

#include <gtest/gtest.h>

#include "controller/server.hpp"
#include "tools/catalog.hpp"

namespace {

// A server with three real tool names behind the filter, whose backend
// lookup is scripted per test.
class FilterTest : public ::testing::Test {
protected:
    FilterTest() : server_({"norvak", "0.1.0"}) {
        for (const char* name : {"getTalkList", "deleteTalk", "getUserList"})
            server_.AddTool({name, "d", R"({"type":"object"})"},
                            [this](const mcp::CallRequest&, const nlohmann::json&) {
                                ++calls_;
                                return mcp::CallToolResult::Text("done");
                            });
        server_.SetMiddleware(controller::availabilityFilter([this](const mcp::CallRequest& req) {
            ++lookups_;
            seenToken_ = req.headers ? req.headers->Get("x-norvak-access-token") : "<none>";
            return answer_;
        }));
        headers_.Set("x-norvak-access-token", "tok");
    }

    common::Result<mcp::Reply> Run(const std::string& method, nlohmann::json params = nullptr) {
        return server_.Dispatch(mcp::Request{method, std::move(params), &headers_});
    }

    std::vector<std::string> ListedNames() {
        auto res = Run("tools/list");
        EXPECT_TRUE(res.ok()) << res.error().message();
        std::vector<std::string> names;
        if (res.ok() && res->tools())
            for (const auto& t : res->tools()->tools) names.push_back(t.name);
        return names;
    }

    mcp::Server server_;
    common::Headers headers_;
    common::Result<std::vector<std::string>> answer_ = std::vector<std::string>{};
    int lookups_ = 0, calls_ = 0;
    std::string seenToken_;
};

TEST_F(FilterTest, NarrowsTheListByBackendPaths) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"/api/chat/get-talk-list", "/api/organization/get-user-list"}, {"getTalkList", "getUserList"}},
        // Compared after lower-casing, whole string only.
        {{"/API/CHAT/GET-TALK-LIST"}, {"getTalkList"}},
        {{"/api/chat/get-talk-list/", "/api/chat/get-talk-list?x=1", "/api/unknown"}, {}},
        {{"/api/chat/delete-talk", "/api/chat/delete-talk"}, {"deleteTalk"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        answer_ = c.paths;
        EXPECT_EQ(ListedNames(), c.want) << ::testing::PrintToString(c.paths);
    }
    EXPECT_EQ(lookups_, static_cast<int>(cases.size()));
    EXPECT_EQ(seenToken_, "tok");
}

TEST_F(FilterTest, LookupFailureBecomesTheError) {
    answer_ = common::Error::New("Norvak の外部連携APIのAppステータスが不正です (コード:E282, メッセージ: bad)");
    auto res = Run("tools/list");
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "Norvak の外部連携APIのAppステータスが不正です (コード:E282, メッセージ: bad)");
}

TEST_F(FilterTest, OtherMethodsPassUntouched) {
    answer_ = std::vector<std::string>{};  // the backend grants nothing
    auto res = Run("tools/call", {{"name", "deleteTalk"}, {"arguments", nlohmann::json::object()}});
    ASSERT_TRUE(res.ok());
    ASSERT_NE(res->call(), nullptr);
    EXPECT_EQ(res->call()->content.at(0).text, "done");
    EXPECT_EQ(calls_, 1);
    ASSERT_TRUE(Run("ping").ok());
    EXPECT_EQ(lookups_, 0);
}

TEST(AvailableToolMap, CoversEveryRegistryRow) {
    std::vector<std::string> paths;
    for (const auto& e : tools::Catalog()) paths.emplace_back(e.info->path);
    EXPECT_EQ(controller::createAvailableToolMap(paths).size(), tools::Catalog().size());
}

}  // namespace
