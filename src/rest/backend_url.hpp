// Backend URLs of the account calls and the relay: the configured base URL
// with its path replaced.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rest {

// ReplaceBaseUrlPath parses |base| and replaces its path by |path|, keeping
// scheme, user information, host, port and query and dropping any fragment.
// Bytes that no URL allows (blank, "<>\^`{|}, non-ASCII) are percent-encoded
// rather than refused; control bytes and broken escapes fail with the
// parser's reason.
common::Result<std::string> ReplaceBaseUrlPath(std::string_view base, std::string_view path);

}  // namespace rest
