/*
 * Reads typed members out of a JSON object and converts encoded models into platform values.
 * Reader's getters go through required or optional first, which settle absence and null, and then
 * check type and range before converting. A failure throws DecodingError with the path of the
 * offending member, built up as nested models and array elements receive their own paths. In the
 * other direction dictionary hands an encoded object to value, which walks it recursively and
 * reports a kind it cannot carry as none.
 */
#include "app/api/ModelCoder.h"

#include <limits>

using nlohmann::json;
using Kind = DecodingError::Kind;

namespace {

// With path "user" and key "id" this gives "user.id"; at the top level the path is empty and the
// key stands alone, without a leading dot.
std::string codingPath(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

// Accepts only numbers stored as integers: 5 passes, 5.0 is stored as floating point and fails as
// corrupted data, and the string "5" is a type mismatch.
int64_t toInt64(const json& v, const std::string& path) {
    if (v.is_number_integer()) {
        // is_number_integer also holds for unsigned storage, so the range is checked before the
        // cast: 9223372036854775807 passes, while 9223372036854775808 would turn negative.
        if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw DecodingError(Kind::dataCorrupted, path, path + ": number does not fit a signed 64-bit integer");
            return static_cast<int64_t>(u);
        }
        return v.get<int64_t>();
    }
    if (v.is_number_float()) throw DecodingError(Kind::dataCorrupted, path, path + ": number is not integral");
    throw ModelCoder::mismatch(path, "a number");
}

uint64_t toUInt64(const json& v, const std::string& path) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    // JSON built in code from an int can hold a non-negative value in signed storage, so that is
    // accepted too; -1 falls to the next check.
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_number_integer())
        throw DecodingError(Kind::dataCorrupted, path, path + ": negative number for an unsigned value");
    if (v.is_number_float()) throw DecodingError(Kind::dataCorrupted, path, path + ": number is not integral");
    throw ModelCoder::mismatch(path, "a number");
}

std::vector<std::string> toStrings(const json& v, const std::string& path) {
    if (!v.is_array()) throw ModelCoder::mismatch(path, "an array");
    std::vector<std::string> out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) throw ModelCoder::mismatch(path + "[" + std::to_string(i) + "]", "a string");
        out.push_back(v[i].get<std::string>());
    }
    return out;
}

}  // namespace

// Keeps a reference to the JSON, not a copy, so the value must outlive the Reader. Checking for an
// object here means a wrong container is reported as such and not as a missing key.
ModelCoder::Reader::Reader(const json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) throw mismatch(path_.empty() ? std::string("(top)") : path_, "an object");
}

std::string ModelCoder::Reader::child(const char* key) const { return codingPath(path_, key); }

// Absent and null members fail with different kinds, so a caller can tell them apart. The returned
// reference points into the JSON given to the constructor.
const json& ModelCoder::Reader::required(const char* key) const {
    auto it = json_.find(key);  // exact, case-sensitive
    if (it == json_.end()) throw DecodingError(Kind::keyNotFound, child(key), "no value for key " + child(key));
    if (it->is_null()) throw DecodingError(Kind::valueNotFound, child(key), "null value for key " + child(key));
    return *it;
}

// A null pointer stands for both absent and null; a present value of the wrong type still throws
// in the getters that call this.
const json* ModelCoder::Reader::optional(const char* key) const {
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string ModelCoder::Reader::string(const char* key) const {
    const json& v = required(key);
    if (!v.is_string()) throw mismatch(child(key), "a string");
    return v.get<std::string>();
}
std::optional<std::string> ModelCoder::Reader::optString(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw mismatch(child(key), "a string");
    return v->get<std::string>();
}
int64_t ModelCoder::Reader::int64(const char* key) const { return toInt64(required(key), child(key)); }
std::optional<int64_t> ModelCoder::Reader::optInt64(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    return toInt64(*v, child(key));
}
uint64_t ModelCoder::Reader::uint64(const char* key) const { return toUInt64(required(key), child(key)); }
std::optional<uint64_t> ModelCoder::Reader::optUInt64(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    return toUInt64(*v, child(key));
}
double ModelCoder::Reader::number(const char* key) const {
    const json& v = required(key);
    if (!v.is_number()) throw mismatch(child(key), "a number");
    // Integers are converted too, so 3 reads as 3.0; those beyond 2^53 may be rounded.
    return v.get<double>();
}
std::optional<double> ModelCoder::Reader::optNumber(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw mismatch(child(key), "a number");
    return v->get<double>();
}
bool ModelCoder::Reader::boolean(const char* key) const {
    const json& v = required(key);
    if (!v.is_boolean()) throw mismatch(child(key), "a Boolean");
    return v.get<bool>();
}
std::optional<bool> ModelCoder::Reader::optBoolean(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw mismatch(child(key), "a Boolean");
    return v->get<bool>();
}
std::vector<std::string> ModelCoder::Reader::strings(const char* key) const {
    return toStrings(required(key), child(key));
}
std::optional<std::vector<std::string>> ModelCoder::Reader::optStrings(const char* key) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    return toStrings(*v, child(key));
}

DecodingError ModelCoder::mismatch(const std::string& path, const char* expected) {
    return DecodingError(Kind::typeMismatch, path, path + ": expected " + expected);
}

// One value that cannot be carried makes the whole tree none, since each level passes a nested
// failure up instead of skipping the element.
std::optional<platform::Value> ModelCoder::value(const nlohmann::ordered_json& j) {
    switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return platform::Value();
    case nlohmann::ordered_json::value_t::boolean: return platform::Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return platform::Value(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        // Values above the signed range travel as floating-point numbers.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return platform::Value(static_cast<double>(u));
        return platform::Value(static_cast<int64_t>(u));
    }
    case nlohmann::ordered_json::value_t::number_float: return platform::Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string: return platform::Value(j.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        platform::Value::Array a;
        for (const auto& e : j) {
            auto v = value(e);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return platform::Value(std::move(a));
    }
    case nlohmann::ordered_json::value_t::object: {
        platform::Value::Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = value(it.value());
            if (!v) return std::nullopt;
            d.emplace(it.key(), std::move(*v));
        }
        return platform::Value(std::move(d));
    }
    // Binary and discarded values end here.
    default: return std::nullopt;
    }
}

// The type check comes first because value would also accept a bare number or an array, which have
// no dictionary form.
std::optional<platform::Value::Dictionary> ModelCoder::dictionary(const nlohmann::ordered_json& encoded) {
    if (!encoded.is_object()) return std::nullopt;
    auto v = value(encoded);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v->dictionaryPtr();
}

platform::Error ModelCoder::parseError() {
    return platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::PropertyListReadCorrupt,
                           {{platform::Error::kDescriptionKey, "The data couldn't be read because it isn't in the correct format."}});
}
