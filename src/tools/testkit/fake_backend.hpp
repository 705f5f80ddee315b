// Test support for tools: the fake backend (util::testkit::FakeBackend) with
// an in-memory ticket store, and the tool context built from both.
#pragma once

#include <memory>
#include <string>

#include "rest/access_token.hpp"
#include "tools/handler.hpp"
#include "util/testkit/fake_backend.hpp"

namespace tools::testkit {

using util::testkit::SentRequest;

class FakeBackend : public util::testkit::FakeBackend {
public:
    using util::testkit::FakeBackend::FakeBackend;

    // tickets is the in-memory ticket store that ctx() hands out.
    const rest::TicketStorePtr& tickets() const { return tickets_; }

    // ctx is a tool context with this backend and ticket store.
    Context ctx(std::string ownBaseUrl = "http://127.0.0.1:8080") const {
        return Context{backend(), std::move(ownBaseUrl), tickets_};
    }

private:
    rest::TicketStorePtr tickets_ = std::make_shared<rest::TicketStore>();
};

}  // namespace tools::testkit
