// The errors and warnings of the C++ API: what a refused call throws and what a run
// reports while it goes on. Every face's header includes this one.
#pragma once

#include <cctype>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A face's own name for one of the model's parameters, as the face's messages give it
// (levelDb: Python's level_db, the tool's --level-db).
struct ParameterName {
    std::string_view model;
    std::string_view face;
};

// `message` with each parameter of `names` that stands as a word of its own (not part
// of a longer name) in the face's name.
inline std::string inFaceNames(std::string_view message, std::span<const ParameterName> names) {
    const auto namePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::string renamed;
    for (std::size_t i = 0; i < message.size();) {
        bool replaced = false;
        if (i == 0 || !namePart(message[i - 1])) {
            for (const ParameterName& name : names) {
                const std::size_t end = i + name.model.size();
                if (message.substr(i, name.model.size()) == name.model &&
                    (end == message.size() || !namePart(message[end]))) {
                    renamed += name.face;
                    i = end;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) renamed += message[i++];
    }
    return renamed;
}

}  // namespace quorvex::native
