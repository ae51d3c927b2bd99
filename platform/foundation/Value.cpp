/*
 * Reads a variant-backed value in two ways and can print it for debugging. The exact accessors
 * answer for a matching stored type, with integers also accepted as doubles, while the lenient
 * ones switch on the type, convert what they can and otherwise give the caller's fallback. The
 * debugging text comes from one recursive function that walks arrays and dictionaries into a
 * single stream.
 */
#include "platform/foundation/Value.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace platform {

std::optional<bool> Value::asBool() const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<int64_t> Value::asInt() const {
    if (auto i = std::get_if<int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    // Integers beyond 2^53 may be rounded here. A bool is not widened: asDouble() on true gives
    // none.
    if (auto i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    if (auto s = std::get_if<std::string>(&v_)) return *s;
    return std::nullopt;
}

std::optional<Date> Value::asDate() const {
    if (auto d = std::get_if<Date>(&v_)) return *d;
    return std::nullopt;
}

bool Value::boolValue(bool fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Int: return std::get<int64_t>(v_) != 0;
    case Type::Double: return std::get<double>(v_) != 0;
    case Type::String: {
        const auto& s = std::get<std::string>(v_);
        if (s.empty()) return fallback;
        // The first letter decides for words: "Yes" and "true" are true, "no" is false. Other text
        // is read as a base-10 number, so "2" is true, while "0" and "abc" are false and do not
        // give the fallback.
        char c = s[0];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        if (c == 'N' || c == 'n' || c == 'F' || c == 'f') return false;
        return std::strtoll(s.c_str(), nullptr, 10) != 0;
    }
    default: return fallback;
    }
}

int64_t Value::intValue(int64_t fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: return std::get<int64_t>(v_);
    case Type::Double: return static_cast<int64_t>(std::get<double>(v_));
    case Type::String: {
        const auto& s = std::get<std::string>(v_);
        char* end = nullptr;
        // Leading digits are enough: "12abc" gives 12. If no number is read, end stays at the
        // start, which tells "abc" (fallback) from "0".
        long long v = std::strtoll(s.c_str(), &end, 10);
        return end == s.c_str() ? fallback : v;
    }
    default: return fallback;
    }
}

double Value::doubleValue(double fallback) const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Type::Double: return std::get<double>(v_);
    // A date converts here, to seconds since 1970, but gives the fallback in intValue() and
    // boolValue().
    case Type::Date: return std::get<Date>(v_).timeIntervalSince1970();
    case Type::String: {
        const auto& s = std::get<std::string>(v_);
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        return end == s.c_str() ? fallback : v;
    }
    default: return fallback;
    }
}

std::string Value::stringValue() const {
    if (auto s = std::get_if<std::string>(&v_)) return *s;
    return {};
}

const Value& Value::operator[](const std::string& key) const {
    // One shared null serves every miss, so lookups can be chained: v["a"]["b"] on a value without
    // "a" ends at null. A found member is a reference into this value and lasts only as long as
    // that entry.
    static const Value null;
    auto d = dictionaryPtr();
    if (!d) return null;
    auto it = d->find(key);
    return it == d->end() ? null : it->second;
}

namespace {

void quote(std::ostringstream& out, const std::string& s) {
    out << '"';
    for (char c : s) {
        // Control characters other than the newline pass through unchanged, so the text is for
        // reading and is not strict JSON.
        if (c == '"' || c == '\\') out << '\\' << c;
        else if (c == '\n') out << "\\n";
        else out << c;
    }
    out << '"';
}

void describe(std::ostringstream& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: out << "null"; break;
    case Value::Type::Bool: out << (*v.asBool() ? "true" : "false"); break;
    case Value::Type::Int: out << *v.asInt(); break;
    case Value::Type::Double: out << *v.asDouble(); break;
    case Value::Type::String: quote(out, *v.stringPtr()); break;
    case Value::Type::Bytes: out << "<" << v.bytesPtr()->size() << " bytes>"; break;
    case Value::Type::Date: out << "@" << v.asDate()->timeIntervalSince1970(); break;
    case Value::Type::Array: {
        out << '[';
        bool first = true;
        for (const auto& e : *v.arrayPtr()) {
            if (!first) out << ',';
            first = false;
            describe(out, e);
        }
        out << ']';
        break;
    }
    case Value::Type::Dictionary: {
        out << '{';
        bool first = true;
        // std::map iterates in key order, so the text does not depend on the order of insertion.
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            if (!first) out << ',';
            first = false;
            quote(out, k);
            out << ':';
            describe(out, e);
        }
        out << '}';
        break;
    }
    }
}

}  // namespace

std::string Value::debugDescription() const {
    std::ostringstream out;
    describe(out, *this);
    return out.str();
}

}  // namespace platform
