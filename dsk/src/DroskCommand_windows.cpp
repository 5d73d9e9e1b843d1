#include <boost/make_shared.hpp>

#include "Drosk.hpp"

namespace zelvor {
namespace dsk {

// The program itself, from its argument vector: no interpreter reads the
// words, so none of them can redirect, chain or expand anything (the usage
// text tells those who want that to run the interpreter themselves), and a
// managed child ends with its whole job.
common::Subprocess::Ptr start_command(const common::Vector<std::string>& command,
                                      bool captureStdout, bool captureStderr) {
    return boost::make_shared<common::Subprocess>(
        static_cast<const std::vector<std::string>&>(command), captureStdout, captureStderr,
        /*managed=*/true);
}

}  // namespace dsk
}  // namespace zelvor
