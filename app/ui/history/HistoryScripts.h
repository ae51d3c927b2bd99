#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// How the file history page is spoken to: page functions called with one single-quoted string
// argument, long texts sent in pieces, and scripts run strictly one after another.
namespace history {

constexpr size_t kPieceUnits = 16000;

// The text as the inside of a single-quoted script literal: \\ \' \" \n \r \u2028 \u2029.
std::string escapeForScript(const std::string& text);
// "f('<escaped text>')".
std::string callScript(const std::string& function, const std::string& argument);
// The pieces of at most 16,000 UTF-16 units, none splitting a surrogate pair.
std::vector<std::string> pieces(const std::string& text);
// f(piece 1), ..., f('END').
std::vector<std::string> piecewiseCalls(const std::string& function, const std::string& text);
nlohmann::json toJson(const platform::Value& value);

// Runs one script at a time; the next starts when the previous one reported back.
class ScriptQueue {
public:
    using Runner = std::function<void(const std::string& script, std::function<void()> finished)>;
    explicit ScriptQueue(Runner runner) : runner_(std::move(runner)) {}
    void evaluate(const std::string& script);
    size_t waiting() const { return scripts_.size(); }

private:
    void next();
    Runner runner_;
    std::vector<std::string> scripts_;
};

}  // namespace history
