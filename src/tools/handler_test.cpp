/*
 * Exercises the backend calls and the typed adapter, the former against FakeBackend, which gives
 * prepared answers and keeps the requests for inspection. The BackendCall tests check what is sent
 * and how an answer, a transport failure or an unusable URL comes back. Tests that read log lines
 * swap a global logger through CaptureLogger until their scope ends. The adapter and CreateTool
 * tests use small local records and no backend, which shows what schema, decoding and handler each
 * reject.
 */
#include "tools/handler.hpp"

#include <gtest/gtest.h>

#include "tools/testkit/fake_backend.hpp"

namespace {

using tools::testkit::FakeBackend;

// Gives the tests a caller whose token arrives in a request header. req() points at headers_, so a
// request must not outlive the fixture.
class BackendCall : public testing::Test {
protected:
    BackendCall() { headers_.Add("x-norvak-access-token", "tok"); }
    mcp::CallRequest req() const { return {&headers_, "t"}; }
    common::Headers headers_;
};

TEST_F(BackendCall, PostsBodyWithHeaders) {
    FakeBackend fake;
    fake.Answer(200, "{\"ok\":1}");
    auto got = tools::HandleToolRequest(fake.ctx(), req(), "/api/x", "POST", "application/json", std::string_view("{\"a\":1}"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_FALSE(got->isError);
    ASSERT_EQ(got->content.size(), 1u);
    EXPECT_EQ(got->content[0].text, "{\"ok\":1}");
    ASSERT_EQ(fake.sent().size(), 1u);
    const auto& s = fake.sent()[0];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.url, "http://backend.test/api/x");
    EXPECT_EQ(s.body, "{\"a\":1}");
    EXPECT_EQ(s.retryMax, 3);
    // req() sets no cancel, so none may reach the client. Below, the caller's token has become a
    // Bearer value, and Origin is the base URL.
    EXPECT_FALSE(s.hasCancel);
    EXPECT_EQ(s.headers.Values("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(s.headers.Values("Origin"), std::vector<std::string>{"http://backend.test"});
    EXPECT_EQ(s.headers.Values("Authorization"), std::vector<std::string>{"Bearer tok"});
}

TEST_F(BackendCall, ErrorStatusIsAnOrdinaryResult) {
    FakeBackend fake;
    fake.Answer(404, R"({"appStatus":{"code":"E404"}})");
    auto got = tools::HandleToolRequest(fake.ctx(), req(), "/api/x", "POST", "application/json", std::string_view("{}"));
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->isError);
    EXPECT_EQ(got->content[0].text, R"({"appStatus":{"code":"E404"}})");
}

TEST_F(BackendCall, EmptyOrAbsentBodySendsNone) {
    FakeBackend fake;
    const tools::ToolInfo row{.name = "t", .path = "/api/t", .method = "GET", .contentType = "text/plain"};
    // CallBackend without a body passes an empty view and the second call passes nullopt, so both
    // ways of having no body are covered. Content-Type is still set on each.
    ASSERT_TRUE(tools::CallBackend(fake.ctx(), req(), row).ok());
    ASSERT_TRUE(tools::HandleToolRequest(fake.ctx(), req(), "/api/t", "POST", "text/plain", std::nullopt).ok());
    ASSERT_EQ(fake.sent().size(), 2u);
    for (const auto& s : fake.sent()) {
        EXPECT_FALSE(s.hasBody);
        EXPECT_EQ(s.headers.Get("Content-Type"), "text/plain");
    }
    EXPECT_EQ(fake.sent()[0].method, "GET");
}

TEST_F(BackendCall, BaseUrlIsConcatenated) {
    FakeBackend fake("http://backend.test/");
    ASSERT_TRUE(tools::HandleToolRequest(fake.ctx(), req(), "/api/x", "POST", "application/json", std::nullopt).ok());
    // The base ends in "/" and the path begins with one; joining is plain concatenation, so both
    // slashes stay, and Origin keeps its slash too.
    EXPECT_EQ(fake.sent().at(0).url, "http://backend.test//api/x");
    EXPECT_EQ(fake.sent().at(0).headers.Get("Origin"), "http://backend.test/");
}

TEST_F(BackendCall, EmptyTokenIsSent) {
    FakeBackend fake;
    common::Headers h;
    // A header that is present but empty counts as a token, unlike a missing header, which ends
    // the call in the NoToken case.
    h.Add("x-norvak-access-token", "");
    ASSERT_TRUE(tools::HandleToolRequest(fake.ctx(), {&h, "t"}, "/api/x", "POST", "application/json", std::nullopt).ok());
    EXPECT_EQ(fake.sent().at(0).headers.Get("Authorization"), "Bearer ");
}

// One way for a call to fail. |wantSent| tells a failure before sending (0) from one after the
// request reached the fake (1); a null |prepare| leaves the fake as built.
struct FailureCase {
    const char* name;
    std::string base;
    std::function<void(FakeBackend&)> prepare;
    bool withToken;
    std::string want;
    size_t wantSent;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BackendCallFails : public testing::TestWithParam<FailureCase> {};

TEST_P(BackendCallFails, Reports) {
    const auto& c = GetParam();
    FakeBackend fake(c.base);
    if (c.prepare) c.prepare(fake);
    common::Headers h;
    if (c.withToken) h.Add("authorization", "Bearer t");
    auto got = tools::HandleToolRequest(fake.ctx(), {&h, "t"}, "/api/x", "POST", "application/json", std::string_view("{}"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(fake.sent().size(), c.wantSent);
}

// Kept at file scope so that the captureless lambda below can hand it to Fail and a later test can
// look for the same cause.
const common::Error kCause = common::Error::New("connection refused");

// The last four cases differ in the base alone: each breaks in AppendedUrl, so the message quotes
// the joined text and nothing is sent. Transport and BodyRead get past that point and count one
// request. Case names become test names, so they must be unique and hold letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    All, BackendCallFails,
    testing::Values(
        FailureCase{"NoToken", "http://b", nullptr, false, "アクセストークンを取得できない", 0},
        FailureCase{"Transport", "http://b", [](FakeBackend& f) { f.Fail(kCause); }, true,
                    "HTTPリクエストの送信に失敗: connection refused", 1},
        FailureCase{"BodyRead", "http://b", [](FakeBackend& f) { f.FailBody(common::Error::New("timeout")); }, true,
                    "HTTPレスポンスの取得に失敗: timeout", 1},
        FailureCase{"ControlCharacter", "http://b\n", nullptr, true,
                    "HTTPリクエストの作成に失敗: parse \"http://b\n/api/x\": net/url: invalid control character in URL", 0},
        FailureCase{"BadEscape", "http://b/%zz", nullptr, true,
                    "HTTPリクエストの作成に失敗: parse \"http://b/%zz/api/x\": invalid URL escape \"%zz\"", 0},
        FailureCase{"BadPort", "http://b:x8", nullptr, true,
                    "HTTPリクエストの作成に失敗: parse \"http://b:x8/api/x\": invalid port \":x8\" after host", 0},
        FailureCase{"MissingScheme", "://b", nullptr, true,
                    "HTTPリクエストの作成に失敗: parse \"://b/api/x\": missing protocol scheme", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackendCallFailsCause, TransportCauseStaysAttached) {
    FakeBackend fake;
    fake.Fail(kCause);
    common::Headers h;
    h.Add("x-api-key", "k");
    auto got = tools::HandleToolRequest(fake.ctx(), {&h, "t"}, "/p", "POST", "application/json", std::nullopt);
    ASSERT_FALSE(got.ok());
    // Matching the message would not show this: Is looks for the cause itself, which WrapErrorf
    // must keep when it adds its own text.
    EXPECT_TRUE(got.error().Is(kCause));
}

TEST_F(BackendCall, GetWithSortedQuery) {
    FakeBackend fake;
    // b is given before a, yet the map sorts them, while 1 and 3 keep their list order. The second
    // call shows that an empty query adds no question mark.
    ASSERT_TRUE(tools::HandleToolRequestGet(fake.ctx(), req(), "/api/g", {{"b", {"2"}}, {"a", {"1", "3"}}}).ok());
    ASSERT_TRUE(tools::HandleToolRequestGet(fake.ctx(), req(), "/api/g", {}).ok());
    ASSERT_EQ(fake.sent().size(), 2u);
    EXPECT_EQ(fake.sent()[0].url, "http://backend.test/api/g?a=1&a=3&b=2");
    EXPECT_EQ(fake.sent()[1].url, "http://backend.test/api/g");
    for (const auto& s : fake.sent()) {
        EXPECT_EQ(s.method, "GET");
        EXPECT_FALSE(s.hasBody);
        EXPECT_FALSE(s.headers.Has("Content-Type"));
        EXPECT_EQ(s.headers.Get("Authorization"), "Bearer tok");
        EXPECT_EQ(s.headers.Get("Origin"), "http://backend.test");
    }
}

// CaptureLogger stands in for one of the loggers and keeps its entries.
class CaptureLogger : public logging::Logger {
public:
    // Binds to the logger pointer itself, saves its current target and puts this object in its
    // place. The destructor restores the target, so nested captures must end in reverse order, as
    // scopes do.
    explicit CaptureLogger(logging::Logger*& slot) : slot_(slot), saved_(slot) { slot_ = this; }
    ~CaptureLogger() override { slot_ = saved_; }
    bool enabled() const override { return true; }
    std::vector<std::string> entries;

protected:
    void Write(const std::string& message) override { entries.push_back(message); }
    void WriteFormatted(std::string_view format, const std::vector<logging::Arg>& args) override {
        entries.push_back(logging::Sprintf(format, args));
    }

private:
    logging::Logger*& slot_;
    logging::Logger* saved_;
};

TEST_F(BackendCall, DebugLinesCarryBodies) {
    FakeBackend fake;
    fake.Answer(500, "oops");
    fake.Answer(200, "done");
    CaptureLogger debug(logging::Debug);
    ASSERT_TRUE(tools::HandleToolRequest(fake.ctx(), req(), "/p", "POST", "application/json", std::string_view("{}")).ok());
    ASSERT_TRUE(tools::HandleToolRequest(fake.ctx(), req(), "/p", "POST", "application/json", std::nullopt).ok());
    EXPECT_EQ(debug.entries, (std::vector<std::string>{"request body=[{}]\n", "response body=[oops]\n",
                                                       "request body=[<nil>]\n", "response body=[done]\n"}));
}

TEST_F(BackendCall, DebugLineShowsQueries) {
    FakeBackend fake;
    CaptureLogger debug(logging::Debug);
    ASSERT_TRUE(tools::HandleToolRequestGet(fake.ctx(), req(), "/g", {{"b", {"2"}}, {"a", {"1", "3"}}}).ok());
    ASSERT_FALSE(debug.entries.empty());
    EXPECT_EQ(debug.entries[0], "request queries=[map[a:[1 3] b:[2]]]\n");
}

TEST(EncodeQuery, FormEncoding) {
    EXPECT_EQ(tools::EncodeQuery({{"orderTemplateID", {"a b"}}}), "orderTemplateID=a+b");
    EXPECT_EQ(tools::EncodeQuery({{"k", {""}}}), "k=");
    // Of the punctuation, - _ . ~ stay as they are, and a literal + becomes %2B because + stands
    // for a space.
    EXPECT_EQ(tools::EncodeQuery({{"k", {"-_.~*'()!/?&=+%"}}}), "k=-_.~%2A%27%28%29%21%2F%3F%26%3D%2B%25");
    EXPECT_EQ(tools::EncodeQuery({{"日", {"本"}}}), "%E6%97%A5=%E6%9C%AC");
    // Byte order puts B (0x42) before _ (0x5F) before a (0x61), which is not alphabetical order.
    EXPECT_EQ(tools::EncodeQuery({{"B", {"1"}}, {"a", {"2"}}, {"_", {"3"}}}), "B=1&_=3&a=2");
}

// The typed adapter, exercised through a small record.
struct Args {
    std::string name;
    int64_t count = 0;
    static constexpr auto Fields() {
        // name lacks OmitEmpty and so becomes required; count may be left out.
        return std::tuple{tools::F("name", &Args::name, "名前"), tools::F("count", &Args::count, tools::OmitEmpty)};
    }
};

struct AdapterCase {
    const char* name;
    nlohmann::json args;
    bool wantError;
    std::string wantText;
};

void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class TypedAdapter : public testing::TestWithParam<AdapterCase> {};

TEST_P(TypedAdapter, Calls) {
    const auto& c = GetParam();
    auto tool = tools::CreateTool<Args>({}, "echo", "d");
    ASSERT_TRUE(tool.ok());
    // Counts handler runs, so the test can tell a refusal before the handler from the handler's
    // own failure.
    int calls = 0;
    auto handler = tools::TypedHandler<Args>(
        *tool, [&](const tools::Context&, const mcp::CallRequest& r, const Args& a) -> tools::CallResult {
            ++calls;
            if (a.name == "fail") return common::Error::New("handler failed: " + r.name);
            return mcp::CallToolResult::Text(a.name + "/" + std::to_string(a.count));
        });
    // No headers and an empty Context are enough, since this handler touches neither.
    mcp::CallRequest req{nullptr, "echo"};
    auto got = handler(tools::Context{}, req, c.args);
    EXPECT_EQ(got.isError, c.wantError);
    ASSERT_EQ(got.content.size(), 1u);
    EXPECT_EQ(got.content[0].text, c.wantText);
    // rfind from position 0 is a prefix test: the handler ran if the call succeeded or the error
    // text is the handler's own.
    bool reached = !c.wantError || c.wantText.rfind("handler failed", 0) == 0;
    EXPECT_EQ(calls, reached ? 1 : 0);
}

// The start of the text shows which stage refused. A count of 1.0 passes the schema's integer type
// and fails in Decode, so its message lacks the validating prefix; null becomes {} and then fails
// on the missing name. HandlerError also checks that the request's name, echo, reaches the
// handler.
INSTANTIATE_TEST_SUITE_P(
    All, TypedAdapter,
    testing::Values(
        AdapterCase{"Ok", {{"name", "x"}, {"count", 2}}, false, "x/2"},
        AdapterCase{"AbsentArgumentsAreEmptyObject", nullptr, true,
                    R"(validating "arguments": required: arguments lacks the members ["name"])"},
        AdapterCase{"NotAnObject", nlohmann::json::array({1}), true,
                    R"(validating "arguments": unmarshaling arguments: json: cannot unmarshal array into an object)"},
        AdapterCase{"StringArguments", "x", true,
                    R"(validating "arguments": unmarshaling arguments: json: cannot unmarshal string into an object)"},
        AdapterCase{"SchemaFailure", {{"name", "x"}, {"extra", 1}}, true,
                    R"(validating "arguments": additionalProperties: unexpected member "extra")"},
        AdapterCase{"DecodeFailure", {{"name", "x"}, {"count", 1.0}}, true,
                    R"(json: cannot unmarshal number 1.0 into member "count" of type integer)"},
        AdapterCase{"HandlerError", {{"name", "fail"}}, true, "handler failed: echo"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateTool, ErrorNamesTheRecord) {
    struct Bad {
        std::string a;
        // The description k=v is what the schema derivation refuses; Args, with a plain
        // description, is accepted.
        static constexpr auto Fields() { return std::tuple{tools::F("a", &Bad::a, "k=v")}; }
    };
    auto got = tools::CreateTool<Bad>({}, "bad", "d");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("Bad"), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find("tool \"bad\""), std::string::npos) << got.error().message();
    CaptureLogger errors(logging::Error);
    EXPECT_FALSE(tools::DefineTool<Bad>({}, "bad", "d").has_value());
    EXPECT_EQ(errors.entries, std::vector<std::string>{got.error().message()});
}

TEST(CreateTool, Definition) {
    auto got = tools::CreateTool<Args>({}, "echo", "説明");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->name, "echo");
    EXPECT_EQ(got->description, "説明");
    // Members follow the order of Fields(), count has no description because none is given, and
    // OmitEmpty keeps it out of required.
    EXPECT_EQ(got->inputSchema,
              R"({"type":"object","properties":{"name":{"type":"string","description":"名前"},)"
              R"("count":{"type":"integer"}},"required":["name"],"additionalProperties":false})");
}

}  // namespace
