/*
 * Converts between Value trees and libplist node trees, and carries the result to and from files.
 * Reading goes from readFile through parse to fromNode, which copies everything out of the nodes,
 * so parse can free the tree before it returns. Writing goes from writeFile through serialize to
 * toNode, and serialize frees the tree once libplist has rendered it as XML or binary. Text gets
 * extra care both ways: binary input is scanned before libplist sees it, and outgoing strings and
 * keys are made well-formed first.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/fs/FileSystem.h"

namespace platform {

namespace {

// Property-list dates count from 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

// Texts as the writer may store them: every ill-formed UTF-8 sequence becomes U+FFFD (the
// binary form converts non-ASCII text to UTF-16, and an ill-formed one makes the file unreadable).
std::string wellFormed(const std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one character or one ill-formed sequence and makes c negative for
        // the latter, so start to i is the span just read. The bytes 61 FF 62 come out as 61 EF BF
        // BD 62.
        U8_NEXT(s, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    return out;
}

// Reads n bytes, most significant first: 01 2C gives 1 * 256 + 44 = 300. Callers keep n at 8 or
// less, so no byte is shifted out of the result.
uint64_t bigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// libplist asserts (and aborts the process) on a dictionary key whose UTF-16 text holds
// U+0000. A binary file with any such text is refused before it is parsed (this writer never
// stores one). A structure this walk cannot follow is left to the parser, which refuses it.
bool binaryTextsAreSafe(const std::string& data) {
    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    const size_t size = data.size();
    // True here means only that this check has no objection: XML and anything too short for the
    // 8-byte header and 32-byte trailer go on to the parser.
    if (size < 8 + 32 || data.compare(0, 8, "bplist00") != 0) return true;
    const uint8_t* trailer = d + size - 32;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    // Dividing the room left, instead of multiplying objects by offsetSize, keeps a huge count
    // from overflowing. With size 1000, table 900 and 2-byte offsets, at most 50 objects are
    // accepted.
    if (offsetSize == 0 || offsetSize > 8 || table >= size || objects > (size - table) / offsetSize) return true;
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(d + table + i * offsetSize, offsetSize);
        if (at >= size) continue;
        const uint8_t marker = d[at];
        // High nibble 6 marks a UTF-16 string and the low nibble is its length in code units. A
        // low nibble of 15 means the length follows as an integer object, whose marker 0x1n
        // announces 2^n bytes: 6F 10 14 starts a string of 20 units.
        if ((marker >> 4) != 0x6) continue;
        uint64_t units = marker & 0x0F;
        uint64_t begin = at + 1;
        if (units == 0x0F) {
            if (begin >= size || (d[begin] >> 4) != 0x1) continue;
            const size_t width = size_t{1} << (d[begin] & 0x0F);
            if (width > 8 || begin + 1 + width > size) continue;
            units = bigEndian(d + begin + 1, width);
            begin += 1 + width;
        }
        // A unit takes two bytes, so the remaining bytes are halved rather than units doubled,
        // which could overflow. The subtraction is unsigned and needs begin <= size, hence the
        // order of the two tests.
        if (begin > size || units > (size - begin) / 2) continue;
        for (uint64_t u = 0; u < units; ++u)
            if (d[begin + 2 * u] == 0 && d[begin + 2 * u + 1] == 0) return false;
    }
    return true;
}

// Builds a node tree the caller owns. A child belongs to its container once it is added, so
// freeing the root frees the whole tree. A null result means there is nothing to store.
plist_t toNode(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return plist_new_bool(*v.asBool() ? 1 : 0);
    case Value::Type::Int: return plist_new_uint(static_cast<uint64_t>(*v.asInt()));
    case Value::Type::Double: return plist_new_real(*v.asDouble());
    // c_str() ends the stored text at its first U+0000, so none reaches the file; the same holds
    // for dictionary keys below.
    case Value::Type::String: return plist_new_string(wellFormed(*v.stringPtr()).c_str());
    case Value::Type::Bytes: {
        const auto& b = *v.bytesPtr();
        return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::Type::Date: {
        double rel = v.asDate()->timeIntervalSince1970() - kReferenceDateOffset;
        // The stored form counts whole seconds in 32 bits: later or earlier dates are clamped.
        constexpr double kLatest = std::numeric_limits<int32_t>::max(), kEarliest = std::numeric_limits<int32_t>::min();
        if (std::isnan(rel)) rel = 0;
        rel = std::clamp(rel, kEarliest, kLatest);
        // Rounding down keeps the microseconds non-negative before 2001 too: -0.25 becomes second
        // -1 plus 750000. Rounding can reach a full second, which is carried: 1.9999999 gives 1
        // and 1000000, then 2 and 0.
        double sec = std::floor(rel);
        auto usec = static_cast<int32_t>(std::llround((rel - sec) * 1e6));
        if (usec >= 1000000) {
            sec += 1;
            usec -= 1000000;
        }
        if (sec > kLatest) {
            sec = kLatest;
            usec = 0;
        }
        return plist_new_date(static_cast<int32_t>(sec), usec);
    }
    case Value::Type::Array: {
        plist_t a = plist_new_array();
        for (const auto& e : *v.arrayPtr()) {
            // Skipping a null moves later elements down: [1, null, 2] is stored as [1, 2], so
            // indexes may differ after a round trip.
            if (plist_t n = toNode(e)) plist_array_append_item(a, n);
        }
        return a;
    }
    case Value::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            if (plist_t n = toNode(e)) plist_dict_set_item(d, wellFormed(k).c_str(), n);
        }
        return d;
    }
    }
    return nullptr;
}

// Copies a node and its children into a Value and leaves the nodes with the caller. Node types
// without a case become a null Value.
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
        // Values above INT64_MAX wrap to negative: 2^64 - 1 reads as -1.
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(n, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        // The pointer belongs to the node, so the text is copied by length before the tree is
        // freed.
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
            // A null item marks the end of the dictionary. Each key is a separate allocation that
            // must be freed here, while the item still belongs to the dictionary.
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
        // A UID turns into a plain integer, and toNode writes it back as an integer, not as a UID.
        return Value(static_cast<int64_t>(u));
    }
    default: return Value();
    }
}

}  // namespace

std::optional<Value> PropertyList::parse(const std::string& data) {
    // The text check must come before plist_from_memory, since an abort in there could not be
    // turned into an empty result. The size limit keeps the cast to uint32_t below exact.
    if (data.empty() || data.size() > UINT32_MAX || !binaryTextsAreSafe(data)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    Value v = fromNode(root);
    plist_free(root);
    return v;
}

std::string PropertyList::serialize(const Value& value, Format format) {
    plist_t root = toNode(value);
    // A null top-level value is written as an empty dictionary, so it reads back as a dictionary
    // and not as null.
    if (!root) root = plist_new_dict();
    char* out = nullptr;
    uint32_t len = 0;
    std::string result;
    if (format == Format::Binary) {
        plist_to_bin(root, &out, &len);
        // The buffer belongs to libplist: it is copied into result and then released with the
        // function that matches the format.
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
    // An empty file opens without error but fails in parse, so it is reported as corrupt, not as
    // missing.
    auto v = parse(buf.str());
    if (!v && error) {
        *error = Error(Error::kCocoaDomain, CocoaError::PropertyListReadCorrupt, {{Error::kFilePathKey, path.string()}});
    }
    return v;
}

bool PropertyList::writeFile(const std::filesystem::path& path, const Value& value, Format format, Error* error) {
    // The content is complete in memory before the file is touched. A nonzero result is an errno
    // value, passed on through the error.
    if (int err = FileSystem::current().replaceContents(path.string(), serialize(value, format), 0600)) {
        if (error) *error = Error::fromErrno(err, path.string());
        return false;
    }
    return true;
}

}  // namespace platform
