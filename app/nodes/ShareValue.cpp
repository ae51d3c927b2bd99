/*
 * Reads numbers, flags and texts from JSON values whose type may vary. Callers fetch a value with
 * present and pass the pointer to a converter; each converter accepts null, so a missing key needs
 * no check in between.
 */
#include "app/nodes/ShareValue.h"

#include <cctype>
#include <cstdlib>

namespace ShareValue {

const nlohmann::json* present(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) return nullptr;
    // Points into the dictionary, so it must not be used after the dictionary is changed or
    // destroyed.
    return &*it;
}

int64_t integerValue(const nlohmann::json* value) {
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // Tested first because is_number_integer() is also true for unsigned values.
    if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_float()) return static_cast<int64_t>(value->get<double>());
    // "12abc" gives 12 and "abc" gives 0; a number out of range is clamped to the nearest limit.
    if (value->is_string()) return std::strtoll(value->get_ref<const std::string&>().c_str(), nullptr, 10);
    return 0;
}

bool truthValue(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        // Leading spaces, one sign and zeros have been skipped: " +007" is judged by its 7 and is
        // true, while "-0" has nothing left and is false.
        if (i >= s.size()) return false;
        char c = s[i];
        return c == 'y' || c == 'Y' || c == 't' || c == 'T' || (c >= '1' && c <= '9');
    }
    return false;
}

std::optional<std::string> text(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
    // The fraction is cut off, so 3.7 becomes "3".
    if (value->is_number_float()) return std::to_string(static_cast<int64_t>(value->get<double>()));
    return std::nullopt;
}

}  // namespace ShareValue
