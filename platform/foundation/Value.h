#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"

namespace platform {

// A small dynamically typed value: null, bool, 64-bit integer, double, UTF-8 string, bytes,
// array, string-keyed dictionary or date. Property lists, defaults and notification user info
// are made of these.
class Value {
public:
    using Bytes = std::vector<uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    enum class Type { Null, Bool, Int, Double, String, Bytes, Array, Dictionary, Date };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isDate() const { return type() == Type::Date; }

    // Exact-type access: none (or null pointers) when the value holds another type.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt() const;
    std::optional<double> asDouble() const;  // also from an integer
    std::optional<std::string> asString() const;
    std::optional<Date> asDate() const;
    const std::string* stringPtr() const { return std::get_if<std::string>(&v_); }
    const Bytes* bytesPtr() const { return std::get_if<Bytes>(&v_); }
    const Array* arrayPtr() const { return std::get_if<Array>(&v_); }
    const Dictionary* dictionaryPtr() const { return std::get_if<Dictionary>(&v_); }
    Array* arrayPtr() { return std::get_if<Array>(&v_); }
    Dictionary* dictionaryPtr() { return std::get_if<Dictionary>(&v_); }

    // Lenient conversions: numbers, booleans and numeric strings convert; anything else gives
    // the fallback.
    bool boolValue(bool fallback = false) const;
    int64_t intValue(int64_t fallback = 0) const;
    double doubleValue(double fallback = 0) const;
    // The string, or "" for other types.
    std::string stringValue() const;

    // Dictionary member (null value when absent or not a dictionary).
    const Value& operator[](const std::string& key) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }
    bool operator!=(const Value& other) const { return !(*this == other); }

    // A short debugging text (JSON-like).
    std::string debugDescription() const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Array, Dictionary, Date> v_;
};

}  // namespace platform
