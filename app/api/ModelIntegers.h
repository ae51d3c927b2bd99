#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Strict reading of integer arrays for the answer models (the reader of ModelCoder has
// string arrays only). Same rules: absent or null is none, every element an integral JSON
// number within the signed 64-bit range; failures throw DecodingError.
class ModelIntegers {
public:
    static std::optional<std::vector<int64_t>> optInt64s(const nlohmann::json& object, const std::string& path,
                                                         const char* key);
};
