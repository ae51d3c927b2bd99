#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// HTTP header fields in the order they were added. Names compare case-insensitively; a name
// may occur more than once (Set-Cookie, repeated response fields).
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // Appends a field, keeping any earlier one of the same name.
    void add(const std::string& name, const std::string& value);
    // Replaces every field of that name with one field (at the place of the first).
    void set(const std::string& name, const std::string& value);
    void remove(const std::string& name);

    bool contains(const std::string& name) const;
    // The first value of the name.
    std::optional<std::string> value(const std::string& name) const;
    // Every value of the name, in order.
    std::vector<std::string> values(const std::string& name) const;
    // The values joined with ", " (for fields that are comma lists), or nullopt.
    std::optional<std::string> joined(const std::string& name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    size_t size() const { return fields_.size(); }
    void clear() { fields_.clear(); }

    static bool sameName(const std::string& a, const std::string& b);

private:
    std::vector<Field> fields_;
};

}  // namespace platform
