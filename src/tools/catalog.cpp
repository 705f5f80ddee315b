#include "tools/catalog.hpp"

#include "tools/chat/createtalk/tool.hpp"
#include "tools/chat/deletetalk/tool.hpp"
#include "tools/chat/getmessagelist/tool.hpp"
#include "tools/chat/gettalkinfo/tool.hpp"
#include "tools/chat/gettalklist/tool.hpp"
#include "tools/chat/postmessage/tool.hpp"
#include "tools/chat/postmessageattached/tool.hpp"
#include "tools/chat/postmessageimage/tool.hpp"
#include "tools/chat/postmessagelocation/tool.hpp"
#include "tools/chat/postmessagemovie/tool.hpp"
#include "tools/chat/updatetalkmember/tool.hpp"
#include "tools/organization/getorganizationlist/tool.hpp"
#include "tools/organization/getuserlist/tool.hpp"

namespace tools {

namespace {

// entry builds one module's definition and wraps its typed handler; a module
// whose definition failed keeps an entry with no definition and no handler.
template <class P>
CatalogEntry entry(const ToolInfo& info, void (*init)(), const std::optional<mcp::Tool>& tool,
                   TypedToolHandler<P> handler) {
    init();
    CatalogEntry e{std::string(info.name), &tool, nullptr};
    if (tool) e.handler = TypedHandler<P>(*tool, std::move(handler));
    return e;
}

std::vector<CatalogEntry> build() {
    namespace chat = tools::chat;
    namespace org = tools::organization;
    std::vector<CatalogEntry> v;
    v.push_back(entry<chat::gettalkinfo::Params>(chat::gettalkinfo::kInfo, chat::gettalkinfo::Init,
                                                 chat::gettalkinfo::Tool, chat::gettalkinfo::ToolHandler));
    v.push_back(entry<chat::gettalklist::Params>(chat::gettalklist::kInfo, chat::gettalklist::Init,
                                                 chat::gettalklist::Tool, chat::gettalklist::ToolHandler));
    v.push_back(entry<chat::deletetalk::Params>(chat::deletetalk::kInfo, chat::deletetalk::Init,
                                                chat::deletetalk::Tool, chat::deletetalk::ToolHandler));
    v.push_back(entry<chat::updatetalkmember::Params>(chat::updatetalkmember::kInfo, chat::updatetalkmember::Init,
                                                      chat::updatetalkmember::Tool,
                                                      chat::updatetalkmember::ToolHandler));
    v.push_back(entry<chat::getmessagelist::Params>(chat::getmessagelist::kInfo, chat::getmessagelist::Init,
                                                    chat::getmessagelist::Tool, chat::getmessagelist::ToolHandler));
    v.push_back(entry<chat::postmessage::Params>(chat::postmessage::kInfo, chat::postmessage::Init,
                                                 chat::postmessage::Tool, chat::postmessage::ToolHandler));
    v.push_back(entry<chat::createtalk::Params>(chat::createtalk::kInfo, chat::createtalk::Init,
                                                chat::createtalk::Tool, chat::createtalk::ToolHandler));
    v.push_back(entry<chat::postmessageattached::Params>(
        chat::postmessageattached::kInfo, chat::postmessageattached::Init, chat::postmessageattached::Tool,
        chat::postmessageattached::ToolHandler));
    v.push_back(entry<chat::postmessageimage::Params>(chat::postmessageimage::kInfo, chat::postmessageimage::Init,
                                                      chat::postmessageimage::Tool,
                                                      chat::postmessageimage::ToolHandler));
    v.push_back(entry<chat::postmessagemovie::Params>(chat::postmessagemovie::kInfo, chat::postmessagemovie::Init,
                                                      chat::postmessagemovie::Tool,
                                                      chat::postmessagemovie::ToolHandler));
    v.push_back(entry<chat::postmessagelocation::Params>(
        chat::postmessagelocation::kInfo, chat::postmessagelocation::Init, chat::postmessagelocation::Tool,
        chat::postmessagelocation::ToolHandler));
    v.push_back(entry<org::getuserlist::Params>(org::getuserlist::kInfo, org::getuserlist::Init,
                                                org::getuserlist::Tool, org::getuserlist::ToolHandler));
    v.push_back(entry<org::getorganizationlist::Params>(org::getorganizationlist::kInfo,
                                                        org::getorganizationlist::Init, org::getorganizationlist::Tool,
                                                        org::getorganizationlist::ToolHandler));
    return v;
}

}  // namespace

const std::vector<CatalogEntry>& Catalog() {
    static const std::vector<CatalogEntry> catalog = build();
    return catalog;
}

const CatalogEntry* Find(const std::string& name) {
    for (const auto& e : Catalog())
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace tools
