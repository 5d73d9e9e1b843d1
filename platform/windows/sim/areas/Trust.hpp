#pragma once
// What the host trusts: the root certificates its trust provider accepts,
// and its security catalogs, each a signed file of the tree with the
// SHA-1 hashes of the files it covers.

#include <string>
#include <vector>

#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class Trust : public Area {
public:
    struct Catalog {
        std::string path;                  // full Windows path of the catalog file
        std::vector<std::string> members;  // lowercase hexadecimal SHA-1 hashes
    };

    // A root certificate, as PEM text.
    Trust& root(const std::string& pem);
    Trust& catalog(const std::string& windowsPath, const std::vector<std::string>& members);

    const std::vector<std::string>& roots() const { return _roots; }
    const std::vector<Catalog>& catalogs() const { return _catalogs; }

    const char* section() const override { return "trust"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::vector<std::string> _roots;
    std::vector<Catalog> _catalogs;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
