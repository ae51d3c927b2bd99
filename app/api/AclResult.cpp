/*
 * Builds an access-list verdict from JSON and renders it as text. JSON that already has the
 * model's names goes straight to decode; decodeSnakeCase parses a raw body, renames its keys and
 * then takes the same way.
 */
#include "app/api/AclResult.h"

#include <cctype>

#include "app/api/ModelCoder.h"

AclResult AclResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    AclResult m;
    m.checkResult_ = r.boolean("checkResult");
    m.domainAclYn_ = r.string("domainAclYn");
    m.userIp_ = r.string("userIp");
    m.macAddress_ = r.string("macAddress");
    return m;
}

std::optional<AclResult> AclResult::decode(const nlohmann::json& json) { return ModelCoder::decode<AclResult>(json); }

// Sets the outer underscores aside, joins the words and puts them back: "_user_ip_" has the core
// "user_ip" and becomes "_userIp_". Empty and all-underscore keys return unchanged.
std::string AclResult::camelCaseKey(const std::string& key) {
    size_t first = key.find_first_not_of('_');
    if (first == std::string::npos) return key;
    size_t last = key.find_last_not_of('_');
    const std::string core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string::npos) return key;
    std::string out;
    bool start = true, firstWord = true;
    for (char c : core) {
        if (c == '_') {
            if (!out.empty()) firstWord = false;
            start = true;
            continue;
        }
        // std::toupper and std::tolower need a non-negative value, which a plain char may not be
        // for non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (firstWord) out += c;
        else out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return key.substr(0, first) + out + key.substr(last + 1);
}

std::optional<AclResult> AclResult::decodeSnakeCase(const std::string& body) {
    // With exceptions off, malformed text yields a discarded value instead of a throw.
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    nlohmann::json converted = nlohmann::json::object();
    // Renames top-level keys only. If "userIp" and "user_ip" both occur, the second sorts later
    // and its value wins.
    for (auto it = json.begin(); it != json.end(); ++it) converted[camelCaseKey(it.key())] = it.value();
    return decode(converted);
}

std::string AclResult::description() const {
    // The MAC address identifies the machine: the record says only whether one was seen.
    return std::string("AclResult(checkResult: ") + (checkResult_ ? "true" : "false") + ", domainAclYn: \"" +
           domainAclYn_ + "\", userIp: \"" + userIp_ + "\", macAddress: " + (macAddress_.empty() ? "none" : "set") +
           ")";
}
