#include "app/core/KQObjectHelper.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"

namespace {
using platform::Value;

// True when the value holds only JSON types (no bytes, no dates) all the way down.
bool writerAccepts(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bytes:
        case Value::Type::Date: return false;
        case Value::Type::Array:
            for (const auto& e : *v.arrayPtr())
                if (!writerAccepts(e)) return false;
            return true;
        case Value::Type::Dictionary:
            for (const auto& [k, e] : *v.dictionaryPtr())
                if (!writerAccepts(e)) return false;
            return true;
        default: return true;
    }
}

nlohmann::json toJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return nullptr;
        case Value::Type::Bool: return *v.asBool();
        case Value::Type::Int: return *v.asInt();
        case Value::Type::Double: return *v.asDouble();
        case Value::Type::String: return *v.stringPtr();
        case Value::Type::Array: {
            auto a = nlohmann::json::array();
            for (const auto& e : *v.arrayPtr()) a.push_back(toJson(e));
            return a;
        }
        case Value::Type::Dictionary: {
            auto o = nlohmann::json::object();
            for (const auto& [k, e] : *v.dictionaryPtr()) o[k] = toJson(e);
            return o;
        }
        default: return nullptr;
    }
}

// Texts from file names and messages need not be valid UTF-8: bad bytes become U+FFFD
// instead of an exception.
std::string dumped(const nlohmann::json& j, int indent = -1) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonQuoted(const std::string& s) { return dumped(nlohmann::json(s)); }

// Shortest text that reads back as the same double.
std::string losslessNumber(const Value& v) {
    if (v.isInt()) return std::to_string(*v.asInt());
    double d = *v.asDouble();
    if (!std::isfinite(d)) return "0";
    return fmt::format("{}", d);
}

std::optional<std::string> handBuilt(const Value& v);

// One member or element of a hand-built text; none when it is left out (bytes).
std::optional<std::string> handBuiltPart(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bytes: return std::nullopt;
        case Value::Type::String: return jsonQuoted(*v.stringPtr());
        case Value::Type::Bool: return std::string(*v.asBool() ? "1" : "0");
        case Value::Type::Int:
        case Value::Type::Double: return losslessNumber(v);
        case Value::Type::Null: return std::string("null");
        case Value::Type::Date: return jsonQuoted("Date");  // an object without properties: its class name
        case Value::Type::Array:
        case Value::Type::Dictionary:
            if (writerAccepts(v)) return dumped(toJson(v), 2);
            return handBuilt(v);
    }
    return std::nullopt;
}

std::optional<std::string> handBuilt(const Value& v) {
    std::string out;
    bool first = true;
    if (const auto* dict = v.dictionaryPtr()) {
        out = "{";
        for (const auto& [k, e] : *dict) {
            auto part = handBuiltPart(e);
            if (!part) continue;
            if (!first) out += ",";
            first = false;
            out += jsonQuoted(k) + ":" + *part;
        }
        return out + "}";
    }
    out = "[";
    for (const auto& e : *v.arrayPtr()) {
        auto part = handBuiltPart(e);
        if (!part) continue;
        if (!first) out += ",";
        first = false;
        out += *part;
    }
    return out + "]";
}
}  // namespace

bool KQObjectHelper::isSerializationObject(const Value& value) {
    switch (value.type()) {
        case Value::Type::Bytes:
        case Value::Type::Date: return false;
        default: return true;
    }
}

Value KQObjectHelper::serialization(const Serializable& object) {
    auto names = object.depPPList();
    if (names.empty()) return Value(object.className());
    Value::Dictionary dict;
    for (const auto& name : names) {
        auto value = object.valueForKey(name);
        if (!value) continue;
        if (const auto* plain = std::get_if<Value>(&*value)) {
            if (plain->isNull()) continue;
            dict[name] = *plain;
        } else {
            const auto& child = std::get<std::shared_ptr<const Serializable>>(*value);
            if (child) dict[name] = serialization(*child);
        }
    }
    return Value(std::move(dict));
}

std::string KQObjectHelper::jsonString(const Serializable& object) {
    return jsonString(serialization(object)).value_or("");
}

std::optional<std::string> KQObjectHelper::jsonString(const Value& value) {
    switch (value.type()) {
        case Value::Type::String: return *value.stringPtr();
        case Value::Type::Int:
        case Value::Type::Double: return losslessNumber(value);
        case Value::Type::Bool: return std::string(*value.asBool() ? "1" : "0");
        case Value::Type::Array:
        case Value::Type::Dictionary:
            if (writerAccepts(value)) return dumped(toJson(value), 2);
            return handBuilt(value);
        default: return std::nullopt;
    }
}

void KQObjectHelper::initWithSerializedData(Serializable& object, const Value& data) {
    const auto* dict = data.dictionaryPtr();
    if (!dict) return;
    for (const auto& name : object.ppList()) {
        auto it = dict->find(name);
        if (it != dict->end()) object.setValueForKey(name, it->second);
    }
}

std::optional<Value> KQObjectHelper::dictionaryWithContentsOfData(const std::string& data) {
    auto value = platform::PropertyList::parse(data);
    if (!value || !value->isDictionary()) return std::nullopt;
    return value;
}

void KQObjectHelper::setObjectIfNotNil(Value::Dictionary& dictionary, const std::optional<Value>& object,
                                       const std::string& key) {
    if (object) dictionary[key] = *object;
}

std::string KQObjectHelper::decodeType(const std::string& encoding) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"@", "id"}, {"v", "void"}, {"f", "float"},  {"i", "int"}, {"c", "BOOL"},
        {"*", "char *"}, {"d", "double"}, {"#", "class"}, {":", "SEL"}, {"I", "unsigned int"},
    };
    for (auto [code, name] : kNames)
        if (encoding == code) return name;
    if (encoding.size() >= 3 && encoding[0] == '@' && encoding.find('?') == std::string::npos)
        return encoding.substr(2, encoding.size() - 3);
    if (!encoding.empty() && encoding[0] == '^') return decodeType(encoding.substr(1)) + " *";
    return encoding;
}

void KQObjectHelper::observerNotificationName(const void* owner, const std::string& name, const void* object,
                                              std::function<void(const platform::Notification&)> callback) {
    platform::NotificationCenter::defaultCenter().addObserver(name, object, std::move(callback), owner);
}

void KQObjectHelper::observerNotificationName(const std::string& name, const void* object,
                                              std::shared_ptr<platform::Queue> queue,
                                              std::function<void(const platform::Notification&)> block) {
    platform::NotificationCenter::defaultCenter().addObserver(
        name, object, [queue = std::move(queue), block = std::move(block)](const platform::Notification& n) {
            if (!block) return;
            // No queue: delivered at once on the posting thread.
            if (!queue) return block(n);
            queue->async([block, n] { block(n); });
        });
}

void KQObjectHelper::removeNotifications(const void* owner) {
    if (owner) platform::NotificationCenter::defaultCenter().removeObservers(owner);
}

void KQObjectHelper::removeNotificationWithName(const void* owner, const std::string& name) {
    if (owner && !name.empty()) platform::NotificationCenter::defaultCenter().removeObservers(owner, name);
}
