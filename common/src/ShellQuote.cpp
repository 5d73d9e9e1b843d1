/*
 * Quotes byte by byte: each inner quote closes the string, adds an escaped quote and opens it
 * again.
 */
#include "ShellQuote.hpp"

namespace zelvor {
namespace common {

std::string shell_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace common
}  // namespace zelvor
