/*
 * Hands out the cached installation directory; the assertion wants an answer recorded, which may
 * itself be a null pointer.
 */
#include "ZelvorClient.hpp"

#include <boost/assert.hpp>

namespace zelvor {

boost::optional<ZelvorClient::PathPtr> ZelvorClient::_installDir;

ZelvorClient::PathPtr ZelvorClient::installationDir() {
    maybeCheckInstallDir();
    BOOST_ASSERT(_installDir);
    return *_installDir;
}

}  // namespace zelvor
