// The errors and warnings of the C++ API: what a refused call throws and what a run
// reports while it goes on. Every face's header includes this one.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvex::native {

// What the native host's error call throws: the message the model or the gateway gave,
// as it gave it (what() and raised() alike), and its identifier ("quorvex:nrep:notInteger",
// "quorvex:interrupted", ...). repeatsPrinted() tells that the message is the very line
// printed just before it (a cf out of range prints its line and ends the call with it),
// so that a caller who shows both the printed text and the message can show it once.
class HostError : public std::runtime_error {
public:
    HostError(std::string identifier, const std::string& raised, bool repeatsPrinted = false)
        : std::runtime_error(raised), identifier_(std::move(identifier)), repeatsPrinted_(repeatsPrinted) {}
    std::string raised() const { return what(); }
    const std::string& identifier() const { return identifier_; }
    bool repeatsPrinted() const { return repeatsPrinted_; }

private:
    std::string identifier_;
    bool repeatsPrinted_;
};

// A warning the model gave: its identifier (quorvex:px:implausible, ...) and message.
struct HostWarning {
    std::string identifier;
    std::string message;
    bool operator==(const HostWarning&) const = default;
};

}  // namespace quorvex::native
