#pragma once

#include <string>

namespace zelvor {
namespace common {

// The text as one POSIX shell word: in single quotes, each single quote
// written as '\''. Every path or argument put into a shell command line goes
// through it, so no character of it is interpreted by the shell.
std::string shell_quote(const std::string& text);

}  // namespace common
}  // namespace zelvor
