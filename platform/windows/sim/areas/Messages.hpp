#pragma once
// Message tables of modules: the texts a module holds by message id, as
// FormatMessage finds them in a module loaded as a data file. A module with
// a table is a module of the host (areas/Modules.hpp). Part of the
// description.

#include <map>
#include <string>

#include "Area.hpp"
#include "Modules.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Messages : public Area {
public:
    class Table {
    public:
        // Texts in UTF-8, given in the ANSI code page by the A form.
        Table& text(DWORD id, const std::string& message);
        const std::string* find(DWORD id) const;

    private:
        friend class Messages;
        std::map<DWORD, std::string> _texts;
    };

    // Modules with tables are made there.
    explicit Messages(Modules& modules) : _modules(modules) {}

    // The table of the module at a full Windows path (made with the module
    // where missing).
    Table& table(const std::string& modulePath);
    // Null when the module has no table.
    const Table* find(const std::string& modulePath) const;

    const char* section() const override { return "messages"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    Modules& _modules;
    std::map<std::wstring, std::pair<std::string, Table>> _tables;  // folded path -> path, table
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
