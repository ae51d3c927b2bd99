#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Walks the fields of a record, either writing them into an archive or reading them back.
// Reading is strict: a field of the wrong type fails the whole decode.
class Coder {
public:
    enum class Mode { Encode, Validate, Decode };  // Validate checks types, assigns nothing
    Coder(Mode mode, nlohmann::json& archive) : mode_(mode), archive_(archive) {}

    void field(const char* name, bool& value);
    void field(const char* name, int32_t& value);
    void field(const char* name, int64_t& value);
    void field(const char* name, double& value);
    void field(const char* name, std::string& value);
    void field(const char* name, std::optional<std::string>& value);
    // A number object: absent or null reads as none.
    void field(const char* name, std::optional<int64_t>& value);

    bool failed() const { return failed_; }
    Mode mode() const { return mode_; }
    // Names visited, for the unknown-field check.
    const std::vector<std::string>& names() const { return names_; }

private:
    template <typename T, typename Check>
    void plain(const char* name, T& value, Check isType);
    Mode mode_;
    nlohmann::json& archive_;
    bool failed_ = false;
    std::vector<std::string> names_;
};

// Base of the small records kept in extended attributes. An archive is compact JSON:
// {"$class": <class name>, <field name>: <value>, …} with one entry per field the class itself
// declares; readers in every process use the same layout. Fields absent from an archive keep
// their initial values; unknown classes, unknown fields, wrong types and oversize archives are
// refused (any local process can write these attributes).
class KQBaseCoding {
public:
    static constexpr size_t kMaxArchiveBytes = 64 * 1024;

    virtual ~KQBaseCoding() = default;
    virtual const char* codingClassName() const = 0;
    virtual void codeFields(Coder& coder) = 0;

    std::string encodeWithCoder() const;
    // Restores this object's fields from an archive; false (object unchanged) when refused.
    bool initWithCoder(const std::string& archive);

    template <typename T>
    static std::optional<T> unarchive(const std::string& archive) {
        T object;
        if (!object.initWithCoder(archive)) return std::nullopt;
        return object;
    }
};
