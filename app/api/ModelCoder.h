#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/DecodingError.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Strict reading and writing of answer models. A model decodes from one JSON object: every
// required key present, not null and of its JSON type; optional keys empty when absent or
// null; no conversion between types, integers integral and within their width and sign.
// The first failure throws DecodingError and ends the whole decode.
class ModelCoder {
public:
    // Reads the members of one JSON object; `path` names it in errors.
    class Reader {
    public:
        Reader(const nlohmann::json& json, std::string path);

        std::string string(const char* key) const;
        std::optional<std::string> optString(const char* key) const;
        int64_t int64(const char* key) const;
        std::optional<int64_t> optInt64(const char* key) const;
        uint64_t uint64(const char* key) const;
        std::optional<uint64_t> optUInt64(const char* key) const;
        bool boolean(const char* key) const;
        // Any JSON number, integral or not.
        double number(const char* key) const;
        std::optional<double> optNumber(const char* key) const;
        std::optional<bool> optBoolean(const char* key) const;
        std::vector<std::string> strings(const char* key) const;
        std::optional<std::vector<std::string>> optStrings(const char* key) const;

        template <class M> M model(const char* key) const { return M::decodeOrThrow(required(key), child(key)); }
        template <class M> std::optional<M> optModel(const char* key) const {
            const nlohmann::json* v = optional(key);
            if (!v) return std::nullopt;
            return M::decodeOrThrow(*v, child(key));
        }
        template <class M> std::vector<M> models(const char* key) const { return decodeArray<M>(required(key), child(key)); }
        template <class M> std::optional<std::vector<M>> optModels(const char* key) const {
            const nlohmann::json* v = optional(key);
            if (!v) return std::nullopt;
            return decodeArray<M>(*v, child(key));
        }

    private:
        const nlohmann::json& required(const char* key) const;
        const nlohmann::json* optional(const char* key) const;
        std::string child(const char* key) const;
        template <class M> static std::vector<M> decodeArray(const nlohmann::json& v, const std::string& path) {
            if (!v.is_array()) throw mismatch(path, "an array");
            std::vector<M> out;
            out.reserve(v.size());
            for (size_t i = 0; i < v.size(); ++i) out.push_back(M::decodeOrThrow(v[i], path + "[" + std::to_string(i) + "]"));
            return out;
        }

        const nlohmann::json& json_;
        std::string path_;
    };

    // Writes members in the order they are put; empty optionals are left out.
    class Writer {
    public:
        template <class T> void put(const char* key, const T& value) { json_[key] = value; }
        template <class T> void put(const char* key, const std::optional<T>& value) {
            if (value) json_[key] = *value;
        }
        template <class M> void putModel(const char* key, const M& model) { json_[key] = model.encode(); }
        template <class M> void putModel(const char* key, const std::optional<M>& model) {
            if (model) json_[key] = model->encode();
        }
        template <class M> void putModels(const char* key, const std::vector<M>& models) {
            nlohmann::ordered_json a = nlohmann::ordered_json::array();
            for (const auto& m : models) a.push_back(m.encode());
            json_[key] = std::move(a);
        }
        template <class M> void putModels(const char* key, const std::optional<std::vector<M>>& models) {
            if (models) putModels(key, *models);
        }
        nlohmann::ordered_json take() { return std::move(json_); }

    private:
        nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
    };

    static DecodingError mismatch(const std::string& path, const char* expected);

    // The dictionary form of an encoded model: none when it is not an object or a value
    // cannot be carried.
    static std::optional<platform::Value::Dictionary> dictionary(const nlohmann::ordered_json& encoded);
    static std::optional<platform::Value> value(const nlohmann::ordered_json& json);

    // Decodes a model from an answer body (JSON text) or a parsed value. On failure answers
    // none and, when asked, the error in its Cocoa form (an unparsable body: code 3840).
    template <class M> static std::optional<M> decode(const std::string& body, platform::Error* error = nullptr) {
        nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded()) {
            if (error) *error = parseError();
            return std::nullopt;
        }
        return decode<M>(json, error);
    }
    template <class M> static std::optional<M> decode(const nlohmann::json& json, platform::Error* error = nullptr) {
        try {
            return M::decodeOrThrow(json, "");
        } catch (const DecodingError& e) {
            if (error) *error = e.asError();
            return std::nullopt;
        }
    }
    template <class M> static std::optional<std::vector<M>> decodeArray(const nlohmann::json& json,
                                                                        platform::Error* error = nullptr) {
        try {
            if (!json.is_array()) throw mismatch("", "an array");
            std::vector<M> out;
            for (size_t i = 0; i < json.size(); ++i) out.push_back(M::decodeOrThrow(json[i], "[" + std::to_string(i) + "]"));
            return out;
        } catch (const DecodingError& e) {
            if (error) *error = e.asError();
            return std::nullopt;
        }
    }

    static platform::Error parseError();
};
