#pragma once
// Planted faults and answers. A rule names a call and holds on every call
// of that name, on its Nth call (counted from the reset), or when one of its
// arguments is a text. It can make the call
// - fail: it does none of its work and fails with an error (a call that
//   returns a status returns the error);
// - answer: it does none of its work and returns a status, success codes
//   included (end of enumeration, already initialised, continue needed);
// - return: it does its work and then returns the rule's value instead
//   ("succeeds but returns X");
// - or change the host just before it does its work (a value that shrinks
//   between the size query and the read, a list that grows between two
//   listings).
// The first three are part of the description; a change runs code and
// cannot be saved.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Host;

// What the planted rules make of one call, for its API body:
//     const Entered call = host().enter("RegOpenKeyExW", {...});
//     if (call.stops()) return call.status<LSTATUS>();  // or call.fail(FALSE)
//     ... the work ...
//     return call.result<LSTATUS>(ERROR_SUCCESS);
class Entered {
public:
    // A fail or answer rule holds: the call does none of its work.
    bool stops() const { return _stops; }
    // An answer rule holds: the call returns its status as a result, not
    // as an error (a BOOL call that answers TRUE succeeds having done nothing).
    bool answers() const { return _answers; }
    // The call fails through the thread's last error and returns `failed`.
    template <class T>
    T fail(T failed) const {
        SetLastError(_code);
        return failed;
    }
    // The call returns the rule's code as its status.
    template <class T>
    T status() const {
        return static_cast<T>(_code);
    }
    // What the call returns after its work: the value a rule plants, or
    // the call's own.
    template <class T>
    T result(T own) const {
        if (!_returns) {
            return own;
        }
        if constexpr (std::is_pointer<T>::value) {
            return reinterpret_cast<T>(static_cast<std::uintptr_t>(_value));
        } else {
            return static_cast<T>(_value);
        }
    }

private:
    friend class Faults;
    bool _stops = false;
    bool _answers = false;
    DWORD _code = 0;
    bool _returns = false;
    ULONGLONG _value = 0;
};

class Faults : public Area {
public:
    class Rule {
    public:
        Rule& onCall(unsigned int nth);
        Rule& whenArgument(const std::string& text);

        // Whether the rule holds for the nth call of a name with these arguments.
        bool matches(const std::string& call, unsigned int nth,
                     const std::vector<std::string>& args) const;

    private:
        friend class Faults;
        enum class Kind { Fail, Answer, Return, Change };
        Kind _kind = Kind::Fail;
        std::string _call;
        DWORD _code = 0;
        ULONGLONG _value = 0;
        std::function<void(Host&)> _change;
        unsigned int _nth = 0;  // 0: any
        std::string _argument;
        bool _hasArgument = false;
    };

    Rule& fail(const std::string& call, DWORD error);
    Rule& answer(const std::string& call, LONG status);
    Rule& returns(const std::string& call, ULONGLONG value);
    Rule& before(const std::string& call, std::function<void(Host&)> change);

    // For the host: runs the changes that hold for the nth call of a name,
    // then gives what the first failing, answering or returning rule that
    // holds makes of it.
    Entered enter(Host& host, const std::string& call, unsigned int nth,
                  const std::vector<std::string>& args) const;

    const char* section() const override { return "faults"; }
    void reset() override;
    // Throws std::logic_error for a rule that changes the host.
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    Rule& add(Rule::Kind kind, const std::string& call);

    std::deque<Rule> _rules;  // a deque keeps the references builders hand out
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
