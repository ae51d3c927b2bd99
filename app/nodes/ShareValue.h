#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Readers of the loosely typed values in server dictionaries: a missing key and a null value
// both count as absent.
namespace ShareValue {
// The value under the key, none when absent or null (or when the dictionary is not an object).
const nlohmann::json* present(const nlohmann::json& dictionary, const char* key);
// The integer value of a number, a boolean or the leading digits of a text; 0 otherwise.
int64_t integerValue(const nlohmann::json* value);
// The truth value: true, a non-zero number, a text starting with y, Y, t, T or a digit 1-9.
bool truthValue(const nlohmann::json* value);
// A text as it is, a number as its decimal text; none otherwise.
std::optional<std::string> text(const nlohmann::json* value);
}  // namespace ShareValue
