/*
 * Builds the script text sent to the history page and runs scripts in order. Long texts go through
 * pieces, then callScript, which escapes each piece, and end with an 'END' call. ScriptQueue holds
 * scripts until the runner reports the one before as finished.
 */
#include "app/ui/history/HistoryScripts.h"

#include <QString>

namespace history {

std::string escapeForScript(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            // U+2028 and U+2029 end a line inside a script literal.
            if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // In UTF-8 these are the bytes E2 80 A8 and E2 80 A9; the loop skips the two bytes
                // already read.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string callScript(const std::string& function, const std::string& argument) {
    // Only the argument is escaped; the function name goes in as it stands.
    return function + "('" + escapeForScript(argument) + "')";
}

std::vector<std::string> pieces(const std::string& text) {
    const QString all = QString::fromStdString(text);
    std::vector<std::string> out;
    qsizetype at = 0;
    while (at < all.size()) {
        qsizetype length = std::min<qsizetype>(static_cast<qsizetype>(kPieceUnits), all.size() - at);
        // If unit 16,000 of 16,001 is a high surrogate, the pieces are 15,999 and 2 units long.
        // The last piece is never shortened.
        if (at + length < all.size() && all[at + length - 1].isHighSurrogate()) --length;
        out.push_back(all.mid(at, length).toStdString());
        at += length;
    }
    return out;
}

std::vector<std::string> piecewiseCalls(const std::string& function, const std::string& text) {
    std::vector<std::string> calls;
    for (const auto& piece : pieces(text)) calls.push_back(callScript(function, piece));
    // An empty text has no pieces, so this is then the only call.
    calls.push_back(function + "('END')");
    return calls;
}

nlohmann::json toJson(const platform::Value& value) {
    if (auto b = value.asBool()) return *b;
    if (value.isInt()) return *value.asInt();
    if (value.isDouble()) return *value.asDouble();
    if (auto s = value.stringPtr()) return *s;
    if (auto a = value.arrayPtr()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : *a) out.push_back(toJson(v));
        return out;
    }
    if (auto d = value.dictionaryPtr()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, v] : *d) out[k] = toJson(v);
        return out;
    }
    // A value of no kind tested above becomes JSON null.
    return nullptr;
}

void ScriptQueue::evaluate(const std::string& script) {
    scripts_.push_back(script);
    // The running script stays at the front until it finishes, so a size of 1 means that nothing
    // was running before this one.
    if (scripts_.size() == 1) next();
}

void ScriptQueue::next() {
    if (scripts_.empty()) return;
    // The runner must call back once per script: no call holds up all later scripts, and a second
    // one would remove a script that hasn't finished. The queue must still exist when the call
    // comes.
    runner_(scripts_.front(), [this] {
        scripts_.erase(scripts_.begin());
        next();
    });
}

}  // namespace history
