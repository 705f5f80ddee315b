#include "tools/crm/deleteclientresponsible/tool.hpp"

namespace tools::crm::deleteclientresponsible {

common::Error checkParams(const Params& params) {
    const auto& info = params.deleteClientResponsibleInfo;
    const auto& byID = info.deleteClientResponsibleList;
    const auto& byLinkage = info.deleteSystemLinkageList;
    if (byID.empty() && byLinkage.empty())
        return common::Error::New(
            "deleteClientResponsibleListまたはdeleteSystemLinkageListのどちらか一方を指定してください。");
    if (!byID.empty() && !byLinkage.empty())
        return common::Error::New("deleteClientResponsibleListとdeleteSystemLinkageListは同時に指定できません。");
    for (size_t i = 0; i < byID.size(); ++i) {
        const auto& e = byID.items()[i];
        if (e.clientID.empty() || e.clientResponsibleID.empty())
            return common::Errorf(
                "deleteClientResponsibleListの{}番目の要素でclientIDとclientResponsibleIDの両方が必要です。", i + 1);
    }
    for (size_t i = 0; i < byLinkage.size(); ++i) {
        const auto& e = byLinkage.items()[i];
        if (e.systemLinkageID == 0 || e.linkageIDValue.empty())
            return common::Errorf(
                "deleteSystemLinkageListの{}番目の要素でsystemLinkageIDとlinkageIDValueの両方が必要です。", i + 1);
    }
    return {};
}

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    if (auto err = checkParams(params)) return err;
    return EncodeToData(params);
}

}  // namespace tools::crm::deleteclientresponsible
