#pragma once
// The WQL the host's WMI answers: the query shapes the set's code sends.
//   SELECT * | Column[, Column...] FROM Class
//       [WHERE Property = 'text' | Property = TRUE | FALSE | Property = 123
//              | Property LIKE 'pattern']
// Keywords and names without regard to case; texts in single or double
// quotes, with a backslash escaping the character after it (\\ is one
// backslash, \' a quote).

#include <boost/optional.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

// A query the host cannot run, with the status ExecQuery answers.
class WqlError : public std::runtime_error {
public:
    WqlError(HRESULT status, const std::string& why) : std::runtime_error(why), status(status) {}
    HRESULT status;
};

struct WqlQuery {
    std::string className;
    std::vector<std::string> columns;  // empty: every property
    struct Condition {
        enum class Op { Equals, Like };
        enum class Kind { Text, Boolean, Number };
        std::string property;
        Op op;
        Kind kind;
        std::string value;  // unescaped text; "TRUE"/"FALSE"; decimal digits
    };
    boost::optional<Condition> where;
};

// Throws WqlError (WBEM_E_INVALID_QUERY) for text that is not one of the
// shapes above.
WqlQuery parse_wql(const std::string& text);

// LIKE without regard to case: % any run of characters, _ one character,
// [abc] or [a-z] one of a set, [^...] one not in it.
bool wql_like(const std::string& text, const std::string& pattern);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
