/*
 * Reads an optional list of signed 64-bit integers from one member of an object, with error paths
 * in the form ModelCoder's reader uses. An absent or null member gives none, an empty array gives
 * an empty list, and one bad element fails the whole list.
 */
#include "app/api/ModelIntegers.h"

#include <limits>

#include "app/api/ModelCoder.h"

using Kind = DecodingError::Kind;

std::optional<std::vector<int64_t>> ModelIntegers::optInt64s(const nlohmann::json& object, const std::string& path,
                                                               const char* key) {
    const std::string at = path.empty() ? std::string(key) : path + "." + key;
    if (!object.is_object()) throw ModelCoder::mismatch(path.empty() ? std::string("(top)") : path, "an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw ModelCoder::mismatch(at, "an array");
    std::vector<int64_t> out;
    out.reserve(it->size());
    for (size_t i = 0; i < it->size(); ++i) {
        const auto& v = (*it)[i];
        const std::string element = at + "[" + std::to_string(i) + "]";
        // Tested before is_number_integer, which is also true for unsigned storage and would let
        // values above the signed range through unchecked.
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw DecodingError(Kind::dataCorrupted, element, element + ": number does not fit a signed 64-bit integer");
            out.push_back(static_cast<int64_t>(v.get<uint64_t>()));
        } else if (v.is_number_integer()) {
            out.push_back(v.get<int64_t>());
        } else if (v.is_number_float()) {
            // For path "a" and key "ids", [1, 2.0] fails here at "a.ids[1]", because 2.0 is stored
            // as floating point.
            throw DecodingError(Kind::dataCorrupted, element, element + ": number is not integral");
        } else {
            throw ModelCoder::mismatch(element, "a number");
        }
    }
    return out;
}
