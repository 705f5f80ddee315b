// postMessageLocationOrProcedure: posts a location directly when no map image
// is given, and otherwise returns the procedure that uploads the map image.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "rest/relay_routes.hpp"
#include "tools/chat/procedure.hpp"
#include "tools/handler.hpp"

namespace tools::chat::postmessagelocation {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "postMessageLocationOrProcedure",
    .description = "マップ画像がない場合は位置情報を投稿し、マップ画像がある場合は位置情報の投稿手順を取得する。",
    .group = "chat",
    .operation = "update",
    .path = rest::kPostMessageLocationRoute.apiPath,
    .method = "POST",
    .contentType = "multipart/form-data",
};

// kProcedure holds the procedure's texts and relay route.
inline constexpr Procedure kProcedure{
    .heading = "位置情報付きメッセージを投稿するには以下の手順を実行してください。",
    .controlFile = "post-message-location.json",
    .relayPath = rest::kPostMessageLocationRoute.routePath,
};

// kMapImageDefaultType is the map image's type when its extension is unknown.
inline constexpr std::string_view kMapImageDefaultType = "image/png";

using OsType = chat::OsType;

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    OsType osType;
    std::string talkID;
    std::string replyMessageID;
    bool recordReadFlag = false;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double accuracy = 0;
    std::string addressText;
    std::string filePath;

    static constexpr auto Fields() {
        return std::tuple{
            F("osType", &Params::osType, "OSの種類"),
            F("talkID", &Params::talkID, "トークID (UUID)"),
            F("replyMessageID", &Params::replyMessageID, OmitEmpty, "返信対象のメッセージID (UUID)"),
            F("recordReadFlag", &Params::recordReadFlag, OmitEmpty, "メッセージの閲覧状況を記録するか"),
            F("latitude", &Params::latitude, "緯度"),
            F("longitude", &Params::longitude, "経度"),
            F("altitude", &Params::altitude, OmitEmpty, "高度"),
            F("accuracy", &Params::accuracy, OmitEmpty, "精度"),
            F("addressText", &Params::addressText, OmitEmpty, "住所テキスト"),
            F("filePath", &Params::filePath, OmitEmpty, "地図画像のファイルパス"),
        };
    }

    // SchemaOverrides are the schema override of OsType.
    static Overrides SchemaOverrides();
};

struct CoordinatesReq {
    double Latitude = 0;
    double Longitude = 0;
    double Altitude = 0;
    double Accuracy = 0;
    static constexpr auto Fields() {
        return std::tuple{F("Latitude", &CoordinatesReq::Latitude), F("Longitude", &CoordinatesReq::Longitude),
                          F("Altitude", &CoordinatesReq::Altitude), F("Accuracy", &CoordinatesReq::Accuracy)};
    }
};

struct MessageDataReq {
    CoordinatesReq Coordinates;
    std::string AddressText;
    std::string FileName;
    bool HasMapImage = false;
    static constexpr auto Fields() {
        return std::tuple{F("Coordinates", &MessageDataReq::Coordinates),
                          F("AddressText", &MessageDataReq::AddressText), F("FileName", &MessageDataReq::FileName),
                          F("HasMapImage", &MessageDataReq::HasMapImage)};
    }
};

// Req is the control document of both branches.
struct Req {
    std::string TalkID;
    std::string ReplyMessageID;
    MessageDataReq MessageData;
    bool RecordReadFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("TalkID", &Req::TalkID), F("ReplyMessageID", &Req::ReplyMessageID, OmitEmpty),
                          F("MessageData", &Req::MessageData), F("RecordReadFlag", &Req::RecordReadFlag)};
    }
};

// createMultipartBodyWithParams is the procedure's control document, naming the map image.
common::Result<std::string> createMultipartBodyWithParams(const Params& params);

// createMultipartBodyWithNoImageParams is the direct body: the Control part only.
common::Result<DirectBody> createMultipartBodyWithNoImageParams(const Params& params);

// createCurlCommand is the command that uploads the map image under |ticket|.
std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket);

// ToolHandler posts the location when the map image path is blank, else returns the procedure.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::chat::postmessagelocation
