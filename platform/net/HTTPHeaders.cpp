/*
 * Keeps header fields in one flat vector, so insertion order and repeated names survive. Lookup,
 * replacement and removal scan it linearly and match through sameName, which makes them
 * case-insensitive.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>
#include <strings.h>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

// The sizes must be compared first: over the first six characters alone, "Accept" would match
// "Accept-Language".
bool HTTPHeaders::sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void HTTPHeaders::add(const std::string& name, const std::string& value) { fields_.emplace_back(name, value); }

void HTTPHeaders::set(const std::string& name, const std::string& value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
    if (first == fields_.end()) {
        add(name, value);
        return;
    }
    first->first = name;
    first->second = value;
    // Starts after the field just rewritten, so that one survives. With A:1, B:2, a:3, setting A
    // to 9 leaves A:9, B:2.
    fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
                  fields_.end());
}

void HTTPHeaders::remove(const std::string& name) {
    fields_.erase(
        std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
        fields_.end());
}

// A field with an empty value still counts as present.
bool HTTPHeaders::contains(const std::string& name) const { return value(name).has_value(); }

std::optional<std::string> HTTPHeaders::value(const std::string& name) const {
    for (const auto& f : fields_) {
        if (sameName(f.first, name)) return f.second;
    }
    return std::nullopt;
}

std::vector<std::string> HTTPHeaders::values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_) {
        if (sameName(f.first, name)) out.push_back(f.second);
    }
    return out;
}

// Values "a" and "b" give "a, b". Set-Cookie should be read through values instead, because its
// dates may contain commas.
std::optional<std::string> HTTPHeaders::joined(const std::string& name) const {
    auto all = values(name);
    if (all.empty()) return std::nullopt;
    std::string out = all[0];
    for (size_t i = 1; i < all.size(); ++i) out += ", " + all[i];
    return out;
}

}  // namespace platform
