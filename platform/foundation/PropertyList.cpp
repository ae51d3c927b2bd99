#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fs/FileSystem.h"

namespace platform {

namespace {

// Property-list dates count from 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

plist_t toNode(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return plist_new_bool(*v.asBool() ? 1 : 0);
    case Value::Type::Int: return plist_new_uint(static_cast<uint64_t>(*v.asInt()));
    case Value::Type::Double: return plist_new_real(*v.asDouble());
    case Value::Type::String: return plist_new_string(v.stringPtr()->c_str());
    case Value::Type::Bytes: {
        const auto& b = *v.bytesPtr();
        return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::Type::Date: {
        double rel = v.asDate()->timeIntervalSince1970() - kReferenceDateOffset;
        double sec = std::floor(rel);
        auto usec = static_cast<int32_t>(std::llround((rel - sec) * 1e6));
        if (usec >= 1000000) {
            sec += 1;
            usec -= 1000000;
        }
        return plist_new_date(static_cast<int32_t>(sec), usec);
    }
    case Value::Type::Array: {
        plist_t a = plist_new_array();
        for (const auto& e : *v.arrayPtr()) {
            if (plist_t n = toNode(e)) plist_array_append_item(a, n);
        }
        return a;
    }
    case Value::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            if (plist_t n = toNode(e)) plist_dict_set_item(d, k.c_str(), n);
        }
        return d;
    }
    }
    return nullptr;
}

Value fromNode(plist_t n) {
    switch (plist_get_node_type(n)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(n, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(n, &u);
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(n, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(n, &len);
        return Value(std::string(s ? s : "", s ? len : 0));
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(n, &len);
        return Value(Value::Bytes(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + len));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(n, &sec, &usec);
        return Value(Date(kReferenceDateOffset + sec + usec / 1e6));
    }
    case PLIST_ARRAY: {
        Value::Array a;
        uint32_t size = plist_array_get_size(n);
        a.reserve(size);
        for (uint32_t i = 0; i < size; ++i) a.push_back(fromNode(plist_array_get_item(n, i)));
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Value::Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(n, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(n, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            d.emplace(key ? key : "", fromNode(item));
            std::free(key);
        }
        std::free(it);
        return Value(std::move(d));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(n, &u);
        return Value(static_cast<int64_t>(u));
    }
    default: return Value();
    }
}

}  // namespace

std::optional<Value> PropertyList::parse(const std::string& data) {
    if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    Value v = fromNode(root);
    plist_free(root);
    return v;
}

std::string PropertyList::serialize(const Value& value, Format format) {
    plist_t root = toNode(value);
    if (!root) root = plist_new_dict();
    char* out = nullptr;
    uint32_t len = 0;
    std::string result;
    if (format == Format::Binary) {
        plist_to_bin(root, &out, &len);
        if (out) result.assign(out, len);
        plist_to_bin_free(out);
    } else {
        plist_to_xml(root, &out, &len);
        if (out) result.assign(out, len);
        plist_to_xml_free(out);
    }
    plist_free(root);
    return result;
}

std::optional<Value> PropertyList::readFile(const std::filesystem::path& path, Error* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = Error(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile, {{Error::kFilePathKey, path.string()}});
        return std::nullopt;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    auto v = parse(buf.str());
    if (!v && error) {
        *error = Error(Error::kCocoaDomain, CocoaError::PropertyListReadCorrupt, {{Error::kFilePathKey, path.string()}});
    }
    return v;
}

bool PropertyList::writeFile(const std::filesystem::path& path, const Value& value, Format format, Error* error) {
    if (int err = FileSystem::current().replaceContents(path.string(), serialize(value, format), 0600)) {
        if (error) *error = Error::fromErrno(err, path.string());
        return false;
    }
    return true;
}

}  // namespace platform
