// Test support, not part of the server: prints the input schema of every
// catalog tool and runs this system's argument validator on given pairs, so
// an independent JSON Schema implementation can be checked against both.
//
//   schema_tool list      one line per tool: name TAB schema text
//   schema_tool snapshot  one line per tool: name TAB description TAB schema
//                         (the snapshot files' form; a new line must still be
//                         checked by hand against the tool's documented table)
//   schema_tool rows      one line per tool: name TAB service TAB operation TAB path
//   schema_tool validate  reads lines "tool TAB arguments JSON" from stdin and
//                         answers each with "ok" or "fail TAB reason"
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/catalog.hpp"
#include "tools/schema.hpp"

namespace {

int list(bool withDescription) {
    for (const auto& e : tools::Catalog()) {
        if (!e.tool) {
            std::cerr << "no definition for " << e.name() << "\n";
            return 1;
        }
        std::cout << e.name() << '\t';
        if (withDescription) std::cout << e.tool->description << '\t';
        std::cout << e.tool->inputSchema << '\n';
    }
    return 0;
}

// rows prints each registry row: name, service, operation, backend path.
int rows() {
    for (const auto& e : tools::Catalog())
        std::cout << e.info->name << '\t' << e.info->group << '\t' << e.info->operation << '\t' << e.info->path
                  << '\n';
    return 0;
}

int validate() {
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t tab = line.find('\t');
        const tools::CatalogEntry* e = tab == std::string::npos ? nullptr : tools::Find(line.substr(0, tab));
        if (!e || !e->tool) {
            std::cout << "fail\tunknown tool\n";
            continue;
        }
        auto args = nlohmann::json::parse(line.substr(tab + 1), nullptr, false);
        if (args.is_discarded()) {
            std::cout << "fail\tnot JSON\n";
            continue;
        }
        auto schema = nlohmann::json::parse(e->tool->inputSchema);
        if (auto err = tools::Validate(schema, args)) std::cout << "fail\t" << err.message() << '\n';
        else std::cout << "ok\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "list") return list(false);
    if (cmd == "snapshot") return list(true);
    if (cmd == "rows") return rows();
    if (cmd == "validate") return validate();
    std::cerr << "usage: schema_tool list | snapshot | rows | validate\n";
    return 2;
}
