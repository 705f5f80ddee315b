#include "tools/sfa/getreportlist/tool.hpp"

#include "util/uuid.hpp"

namespace tools::sfa::getreportlist {

namespace {

// canonical sets |out| to the canonical text of a given ID; an ID not given
// leaves it unset. An empty text is given and does not parse.
common::Error canonical(const std::optional<std::string>& id, std::optional<std::string>& out) {
    if (!id) return {};
    auto text = util::CanonicalUUID(*id);
    if (!text) return text.error();
    out = std::move(*text);
    return {};
}

}  // namespace

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePaginationKeepingLimit(params.offset, params.limit);
    auto& s = req.param.optionalConditions.searchConditions;
    s.reportName = params.reportName;
    s.reportContent = params.reportContent;
    std::optional<std::string> participant;
    for (auto [id, out] : {std::pair{&params.reportTemplateID, &s.reportTemplateID},
                           std::pair{&params.actionKindID, &s.actionKindID},
                           std::pair{&params.participantsClientResponsibleID, &participant},
                           std::pair{&params.reporterUserID, &s.reporterUserID},
                           std::pair{&params.reporterDepartmentID, &s.reporterDepartmentID}}) {
        if (auto err = canonical(*id, *out)) return err;
    }
    if (participant) s.participants = ParticipantsReq{std::move(*participant)};
    return Encode(req);
}

}  // namespace tools::sfa::getreportlist
