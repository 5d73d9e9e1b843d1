#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

// Small text helpers shared by the relay and its debug copies.
namespace zelvor {
namespace quillon {

inline bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::size_t skipBlanks(const std::string& text, std::size_t from) {
    while (from < text.size() && isBlank(text[from])) {
        ++from;
    }
    return from;
}

inline std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace quillon
}  // namespace zelvor
