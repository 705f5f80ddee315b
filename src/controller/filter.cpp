#include "controller/filter.hpp"

#include <unordered_map>

#include "common/text.hpp"
#include "tools/catalog.hpp"
#include "rest/apilist.hpp"

namespace controller {

namespace {

const std::unordered_map<std::string, std::string>& pathToTool() {
    static const auto table = [] {
        std::unordered_map<std::string, std::string> m;
        for (const auto& e : tools::Catalog()) m.emplace(common::ToLowerAscii(e.info->path), e.name());
        return m;
    }();
    return table;
}

}  // namespace

std::set<std::string> createAvailableToolMap(const std::vector<std::string>& apiPaths) {
    std::set<std::string> available;
    const auto& table = pathToTool();
    for (const auto& path : apiPaths) {
        auto it = table.find(common::ToLowerAscii(path));
        if (it != table.end()) available.insert(it->second);
    }
    return available;
}

mcp::Middleware availabilityFilter(util::BackendPtr backend) {
    return availabilityFilter(
        [backend = std::move(backend)](const mcp::CallRequest& req) { return rest::GetAvailableApiPaths(*backend, req); });
}

mcp::Middleware availabilityFilter(ApiPathsLookup lookup) {
    return [lookup = std::move(lookup)](mcp::MethodHandler next) -> mcp::MethodHandler {
        return [lookup, next = std::move(next)](const std::string& method,
                                                 const mcp::Request& req) -> common::Result<mcp::Reply> {
            auto res = next(method, req);
            if (!res.ok() || method != "tools/list" || res->tools() == nullptr) return res;

            mcp::CallRequest call;
            call.headers = req.headers;
            auto paths = lookup(call);
            if (!paths.ok()) {
                // Never a partial list: the client gets the failure instead.
                res->tools()->tools.clear();
                return paths.error();
            }
            auto available = createAvailableToolMap(*paths);
            auto& tools = res->tools()->tools;
            std::erase_if(tools, [&](const mcp::Tool& t) { return available.count(t.name) == 0; });
            return res;
        };
    };
}

}  // namespace controller
