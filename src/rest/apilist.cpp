#include "rest/apilist.hpp"

#include "util/caller_token.hpp"

namespace rest {

namespace {

common::Error decodeApiList(const nlohmann::ordered_json& v, std::vector<std::string>& out) {
    if (v.is_null()) {
        out.clear();
        return {};
    }
    if (!v.is_array()) return common::Errorf("cannot decode {} into availableApis.apiList of type array", v.type_name());
    std::vector<std::string> list;
    list.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        std::string s;
        if (auto err = decodeJsonString(v[i], fmt::format("availableApis.apiList[{}]", i), s)) return err;
        list.push_back(std::move(s));
    }
    out = std::move(list);
    return {};
}

common::Error decodeAvailableApis(const nlohmann::ordered_json& v, AvailableApis& out) {
    if (v.is_null()) return {};
    if (!v.is_object()) return common::Errorf("cannot decode {} into availableApis of type object", v.type_name());
    for (const auto& [key, member] : v.items()) {
        if (!jsonKeyMatches(key, "apiList")) continue;
        if (auto err = decodeApiList(member, out.apiList)) return err;
    }
    return {};
}

}  // namespace

common::Result<ApiListResponse> decodeApiListResponse(std::string_view body) {
    auto doc = parseJsonBody(body);
    if (!doc) return doc.error();
    ApiListResponse out;
    if (doc->is_null()) return out;
    if (!doc->is_object()) return common::Errorf("cannot decode {} into the answer object", doc->type_name());
    for (const auto& [key, member] : doc->items()) {
        common::Error err;
        if (jsonKeyMatches(key, "availableApis"))
            err = decodeAvailableApis(member, out.availableApis);
        else if (jsonKeyMatches(key, "appStatus"))
            err = decodeAppStatus(member, "appStatus", out.appStatus);
        if (err) return err;
    }
    return out;
}

common::Result<std::vector<std::string>> GetAvailableApiPathsForToken(const util::Backend& backend,
                                                                      const std::string& token) {
    if (token.empty()) return NoAccessTokenError;
    const auto path = kApiListPath;
    auto resp = postAccountApi(backend, path, token);
    if (!resp) return resp.error();

    // 401 and 403 are ordinary failures here: only the token check gives them
    // the meaning of an invalid token.
    if (resp->status != 200)
        return common::Errorf("Norvak の外部連携APIのレスポンスがエラー ({}): {}", path, resp->status_text);

    auto decoded = decodeAccountBody(path, *resp, &decodeApiListResponse);
    if (!decoded) return decoded.error();

    const AppStatus& st = decoded->appStatus;
    if (st.code != "S000") return appStatusError(st);
    return std::move(decoded->availableApis.apiList);
}

common::Result<std::vector<std::string>> GetAvailableApiPaths(const util::Backend& backend,
                                                              const mcp::CallRequest& req) {
    auto token = util::ExtractAccessToken(req);
    if (!token) return token.error();
    return GetAvailableApiPathsForToken(backend, *token);
}

}  // namespace rest
