/*
 * Asks the backend whether an access token is accepted and turns the answer into a single error
 * value. CheckAccessToken runs the stages in a fixed order: send the request, judge the HTTP
 * status, decode the JSON body, then judge the appStatus code. Each stage returns early with its
 * own wording, so a later one can rely on those before it. The decoders leave absent or null
 * members at their defaults, so a missing code ends as a refused empty code and not as a decoding
 * error.
 */
#include "rest/access_token_check.hpp"

#include "common/text.hpp"

namespace rest {

const common::Error InvalidAccessTokenError = common::Error::New("不正なアクセストークンです。");
const common::Error NoAccessTokenError = common::Error::New("アクセストークンがありません。");

bool jsonKeyMatches(std::string_view key, std::string_view field) {
    return common::EqualFold(key, field);
}

// The library reports bad input by throwing; the exception is caught here so that callers see only
// an error value. An empty body is bad input too.
common::Result<nlohmann::ordered_json> parseJsonBody(std::string_view body) {
    try {
        return nlohmann::ordered_json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return common::Errorf("invalid JSON: {}", e.what());
    }
}

common::Error decodeJsonString(const nlohmann::ordered_json& v, std::string_view where, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string())
        return common::Errorf("cannot decode {} into {} of type string", v.type_name(), where);
    out = v.get<std::string>();
    return {};
}

common::Error decodeAppStatus(const nlohmann::ordered_json& v, std::string_view where, AppStatus& out) {
    if (v.is_null()) return {};
    if (!v.is_object())
        return common::Errorf("cannot decode {} into {} of type object", v.type_name(), where);
    // Members are visited in document order, so of two keys that differ only in case, such as
    // "code" and "CODE", the later non-null one wins.
    for (const auto& [key, member] : v.items()) {
        common::Error err;
        if (jsonKeyMatches(key, "code"))
            err = decodeJsonString(member, fmt::format("{}.code", where), out.code);
        else if (jsonKeyMatches(key, "message"))
            err = decodeJsonString(member, fmt::format("{}.message", where), out.message);
        if (err) return err;
    }
    return {};
}

common::Result<CheckAccessTokenResponse> decodeCheckAccessTokenResponse(std::string_view body) {
    auto doc = parseJsonBody(body);
    if (!doc) return doc.error();
    CheckAccessTokenResponse out;
    if (doc->is_null()) return out;
    if (!doc->is_object())
        return common::Errorf("cannot decode {} into the answer object", doc->type_name());
    for (const auto& [key, member] : doc->items()) {
        if (!jsonKeyMatches(key, "appStatus")) continue;
        if (auto err = decodeAppStatus(member, "appStatus", out.appStatus)) return err;
    }
    return out;
}

common::Result<for_common::ClientResponse> postAccountApi(const util::Backend& backend, std::string_view path,
                                                          const std::string& token) {
    const std::string& base = backend.baseUrl();
    // Tested before the URL is built, so that an unset setting is reported as such and not as a
    // malformed URL.
    if (base.empty())
        return common::Errorf("環境変数 NORVAK_BASEURL に Norvak のベースURLを設定してください。({})", path);

    auto url = backend.ReplacedUrl(path);
    if (!url)
        return common::Errorf("Norvak のベースURLが不正です ({}): parse {}: {}", path, common::Quote(base),
                              url.error().message());

    for_common::ClientRequest req;
    req.method = "POST";
    req.url = std::move(*url);
    req.headers.Set("Content-Type", "application/json");
    req.body = for_common::StringBody("{}");

    auto resp = backend.Send(req, token);
    if (!resp)
        return common::Errorf("Norvak の外部連携APIへのリクエストの送信に失敗 ({}): {}", path,
                              resp.error().message());
    // Any answer received counts as success here, whatever its status, because the callers judge
    // statuses differently.
    return resp;
}

common::Error appStatusError(const AppStatus& st) {
    return common::Errorf("Norvak の外部連携APIのAppステータスが不正です (コード:{}, メッセージ: {})", st.code,
                          st.message);
}

common::Error CheckAccessToken(const util::Backend& backend, const std::string& token) {
    const auto path = kAccessTokenCheckPath;
    auto resp = postAccountApi(backend, path, token);
    if (!resp) return resp.error();

    // Judged before the body is touched, so a 401 or 403 with an unreadable body still means an
    // invalid token.
    if (resp->status == 401 || resp->status == 403) return InvalidAccessTokenError;
    if (resp->status != 200)
        return common::Errorf("Norvak の外部連携APIのレスポンスがエラー ({}): {}", path, resp->status_text);

    auto decoded = decodeAccountBody(path, *resp, &decodeCheckAccessTokenResponse);
    if (!decoded) return decoded.error();

    const AppStatus& st = decoded->appStatus;
    // Unlike the keys, codes are compared exactly: "s000" is a failure.
    if (st.code == "E282") return InvalidAccessTokenError;
    if (st.code == "S000") return {};
    return appStatusError(st);
}

}  // namespace rest
