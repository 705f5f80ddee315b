// Backend answers: the account calls' decoders (token check, available-API
// list) and what reaches the agent from a backend answer: the filtered tool
// list (the availability filter) and a tool result that carries the body
// unchanged to the agent. The input picks the
// case and the status; the rest is the answer's body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>

#include "common/text.hpp"
#include "controller/filter.hpp"
#include "controller/server.hpp"
#include "fuzz_support.hpp"
#include "mcp/server.hpp"
#include "mcp/test_http.hpp"
#include "rest/apilist.hpp"

namespace {

const httpserver::Handler& Endpoint() {
    static const httpserver::Handler h = [] {
        fuzz::Quiet();
        const auto& b = fuzz::Backend::Get();
        return controller::createServerHandler(b.ctx(), {}, controller::availabilityFilter(b.backend()));
    }();
    return h;
}

// onlyEvent returns the JSON of the one event of an event-stream reply.
nlohmann::json onlyEvent(const mcp::testing::Exchange& ex) {
    fuzz::Check(ex.rec.status == 200, "MCP answer status", ex.rec.body);
    auto events = ex.Events();
    fuzz::Check(events.size() == 1, "one event", ex.rec.body);
    auto doc = nlohmann::json::parse(events[0], nullptr, false);
    fuzz::Check(!doc.is_discarded(), "event is JSON", events[0]);
    return doc;
}

mcp::testing::Exchange post(std::string body) {
    mcp::testing::Exchange ex(std::move(body));
    ex.req.headers.Set("x-norvak-access-token", "tok");
    ex.Run(Endpoint());
    return ex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)Endpoint();
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange(0, 3);
    const int statuses[] = {200, 200, 200, 401, 403, 404, 500, 503};
    const int status = statuses[in.ConsumeIntegralInRange(0, 7)];
    const std::string body = in.ConsumeRemainingBytesAsString();

    // The decoders on their own: values or errors, never more.
    auto check = rest::decodeCheckAccessTokenResponse(body);
    auto list = rest::decodeApiListResponse(body);

    auto& backend = fuzz::Backend::Get();
    backend.Reset();
    backend.answer = [&](const fuzz::Sent&) {
        for_common::ClientResponse r;
        r.status = status;
        r.status_text = std::to_string(status) + " Status";
        r.body = body;
        return r;
    };

    switch (which) {
        case 0: {
            auto err = rest::CheckAccessToken(*fuzz::Backend::Get(), "tok");
            if (!err) {
                fuzz::Check(status == 200 && check.ok() && check->appStatus.code == "S000", "token accepted", body);
            } else if (err.Is(rest::InvalidAccessTokenError)) {
                fuzz::Check(status == 401 || status == 403 || (check.ok() && check->appStatus.code == "E282"),
                            "token rejected", body);
            }
            break;
        }
        case 1: {
            auto paths = rest::GetAvailableApiPathsForToken(*fuzz::Backend::Get(), "tok");
            if (paths.ok()) {
                fuzz::Check(status == 200 && list.ok() && list->appStatus.code == "S000" &&
                                *paths == list->availableApis.apiList,
                            "API list accepted", body);
            }
            break;
        }
        case 2: {
            // The filter around a server that lists every tool of the registry.
            static const mcp::MethodHandler filtered = controller::availabilityFilter(fuzz::Backend::Get().backend())(
                [](const std::string&, const mcp::Request&) -> common::Result<mcp::Reply> {
                    mcp::ListToolsResult all;
                    for (const auto& e : tools::Catalog()) all.tools.push_back({std::string(e.name()), "", "{}", {}});
                    return mcp::Reply::Tools(std::move(all));
                });
            common::Headers h;
            h.Set("x-norvak-access-token", "tok");
            mcp::Request req{"tools/list", nullptr, &h};
            auto reply = filtered("tools/list", req);
            const bool listGiven = status == 200 && list.ok() && list->appStatus.code == "S000";
            if (!reply.ok()) {
                fuzz::Check(!listGiven, "list refused", body);
                break;
            }
            fuzz::Check(listGiven && reply->tools(), "list given", body);
            std::set<std::string> allowed;
            for (const auto& p : list->availableApis.apiList) allowed.insert(common::ToLowerAscii(p));
            std::set<std::string> want, got;
            for (const auto& e : tools::Catalog())
                if (allowed.count(common::ToLowerAscii(e.info->path))) want.insert(std::string(e.name()));
            for (const auto& t : reply->tools()->tools) got.insert(t.name);
            fuzz::Check(got == want, "the tools of the listed paths, no others", body);
            break;
        }
        default: {
            auto ex = post(
                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"getTalkInfo","arguments":{"talkId":"t"}}})");
            auto doc = onlyEvent(ex);
            const auto& result = doc["result"];
            fuzz::Check(result.is_object() && result["content"].size() == 1, "one text item", body);
            fuzz::Check(!result.value("isError", false), "a backend answer is no error", body);
            const std::string text = result["content"][0]["text"].get<std::string>();
            if (fuzz::IsValidUtf8(body)) fuzz::Check(text == body, "the body reaches the agent unchanged", text);
            break;
        }
    }
    return 0;
}
