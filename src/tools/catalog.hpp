// The catalog binds tool names to the tool modules that exist in this build.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/tool.hpp"

namespace tools {

// CatalogEntry is one tool module: its definition (absent when building the
// definition failed at start) and its handler.
struct CatalogEntry {
    std::string name;
    const std::optional<mcp::Tool>* tool;  // points at the module's Tool variable
    mcp::ToolHandler handler;
};

// Catalog lists every tool module of this build. The first call builds every
// definition; call it once during start-up, before the server runs.
const std::vector<CatalogEntry>& Catalog();

// Find returns the catalog entry named |name|, or null.
const CatalogEntry* Find(const std::string& name);

}  // namespace tools
