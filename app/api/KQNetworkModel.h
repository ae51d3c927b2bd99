#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Strict decoding of answer values: a number is never taken for text nor text for a number.
// Model types decode with `static std::optional<T> decode(const nlohmann::json&)`.
template <typename T>
struct ModelDecode {
    static std::optional<T> decode(const nlohmann::json& j) { return T::decode(j); }
};
template <>
struct ModelDecode<std::string> {
    static std::optional<std::string> decode(const nlohmann::json& j) {
        if (!j.is_string()) return std::nullopt;
        return j.get<std::string>();
    }
};
template <>
struct ModelDecode<int64_t> {
    static std::optional<int64_t> decode(const nlohmann::json& j) {
        if (!j.is_number_integer()) return std::nullopt;
        // An unsigned number above the signed range would wrap to a negative value.
        if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return j.get<int64_t>();
    }
};
template <>
struct ModelDecode<bool> {
    static std::optional<bool> decode(const nlohmann::json& j) {
        if (!j.is_boolean()) return std::nullopt;
        return j.get<bool>();
    }
};
template <>
struct ModelDecode<nlohmann::json> {
    static std::optional<nlohmann::json> decode(const nlohmann::json& j) { return j; }
};
template <typename T>
struct ModelDecode<std::vector<T>> {
    static std::optional<std::vector<T>> decode(const nlohmann::json& j) {
        if (!j.is_array()) return std::nullopt;
        std::vector<T> out;
        for (const auto& item : j) {
            auto value = ModelDecode<T>::decode(item);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return out;
    }
};

namespace kqdecode {
// A required member: present, not null, of the type.
template <typename T>
bool required(const nlohmann::json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return false;
    auto value = ModelDecode<T>::decode(*it);
    if (!value) return false;
    out = std::move(*value);
    return true;
}
}  // namespace kqdecode

// The drive service's wrapped answer: code (text in use), message, optional result.
template <typename C, typename R>
struct KQNetworkModel {
    C code{};
    std::string message;
    std::optional<R> result;

    static std::optional<KQNetworkModel> decode(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        KQNetworkModel m;
        if (!kqdecode::required(j, "code", m.code) || !kqdecode::required(j, "message", m.message)) return std::nullopt;
        auto it = j.find("result");
        if (it != j.end() && !it->is_null()) {
            auto r = ModelDecode<R>::decode(*it);
            if (!r) return std::nullopt;
            m.result = std::move(*r);
        }
        return m;
    }
};

// Answers without payload: code (an integer in use) and message.
template <typename C>
struct KQNetworkBaseModel {
    C code{};
    std::string message;

    static std::optional<KQNetworkBaseModel> decode(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        KQNetworkBaseModel m;
        if (!kqdecode::required(j, "code", m.code) || !kqdecode::required(j, "message", m.message)) return std::nullopt;
        return m;
    }
};

// The administration service's envelope.
template <typename D>
struct KQNetworkModel_Admin {
    std::string returnCode;
    std::string returnMessage;
    D data{};

    static std::optional<KQNetworkModel_Admin> decode(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        KQNetworkModel_Admin m;
        if (!kqdecode::required(j, "returnCode", m.returnCode) ||
            !kqdecode::required(j, "returnMessage", m.returnMessage) || !kqdecode::required(j, "data", m.data))
            return std::nullopt;
        return m;
    }
};

// The notice service's envelope.
template <typename D>
struct KQNetworkModel_Notice {
    int64_t code = 0;
    std::string message;
    D data{};

    static std::optional<KQNetworkModel_Notice> decode(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        KQNetworkModel_Notice m;
        if (!kqdecode::required(j, "code", m.code) || !kqdecode::required(j, "message", m.message) ||
            !kqdecode::required(j, "data", m.data))
            return std::nullopt;
        return m;
    }
};
