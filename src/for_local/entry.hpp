// The local build's setup and close, handed to the server runner.
#pragma once

#include "common/error.hpp"

namespace for_local {

// setup clears the variables that must not reach later steps, copies the
// Redis settings into the session settings, connects the session store when
// one is configured, creates the backend client and checks NORVAK_BASEURL.
common::Error setup();

// close drops the backend client's connections and the session store.
void close();

}  // namespace for_local
