#pragma once

#include <string>

namespace zelvor {
namespace indiscan {
namespace sensor {

// True when the text holds a directory separator ("/" or "\") or a control
// byte: such a value, put into a file name, could name another directory, or
// (a NUL) be cut short so that two values share one file.
bool isUnsafeInFileName(const std::string& text);

// One plain file in a directory, written as it stands: not empty, "." or
// "..", nothing isUnsafeInFileName refuses, and no double quote (the name
// goes between double quotes into rule files and commands).
bool isPlainFileName(const std::string& name);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
