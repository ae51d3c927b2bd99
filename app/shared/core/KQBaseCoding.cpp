/*
 * Turns a record into compact JSON text and back by running the record's own codeFields() over a
 * Coder, whose mode decides whether a field call writes, checks or assigns. Encoding takes one
 * pass. Reading takes two over the same parsed archive: the first gathers type failures and
 * visited names, and the second assigns only once both have been checked. codeFields() must
 * therefore visit the same fields in every mode.
 */
#include "app/shared/core/KQBaseCoding.h"

#include <algorithm>

template <typename T, typename Check>
void Coder::plain(const char* name, T& value, Check isType) {
    // Recorded before any early return, so a field that is absent or null still counts as known to
    // initWithCoder().
    names_.emplace_back(name);
    if (mode_ == Mode::Encode) {
        archive_[name] = value;
        return;
    }
    auto it = archive_.find(name);
    if (it == archive_.end() || it->is_null()) return;
    if (!isType(*it)) {
        failed_ = true;
        return;
    }
    if (mode_ == Mode::Decode) value = it->template get<T>();
}

void Coder::field(const char* name, bool& value) {
    names_.emplace_back(name);
    if (mode_ == Mode::Encode) {
        archive_[name] = value;
        return;
    }
    auto it = archive_.find(name);
    if (it == archive_.end() || it->is_null()) return;
    // Booleans travel as numbers in older archives too: accept 0/1.
    if (!it->is_boolean() && !it->is_number_integer()) {
        failed_ = true;
        return;
    }
    // Any non-zero integer reads as true, so 2 gives true and 0 gives false.
    if (mode_ == Mode::Decode) value = it->is_boolean() ? it->get<bool>() : it->get<int64_t>() != 0;
}

namespace {
// An integer that fits a signed 64-bit field; unsigned numbers above its range would wrap.
bool isSigned64(const nlohmann::json& j) {
    // Compared as unsigned: 9223372036854775808, one above INT64_MAX, is refused here instead of
    // turning negative in a later cast.
    if (j.is_number_unsigned()) return j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
    return j.is_number_integer();
}
}  // namespace

void Coder::field(const char* name, int32_t& value) {
    plain(name, value, [](const nlohmann::json& j) {
        // Checked first so that the read below cannot wrap; 2147483648 passes this test but fails
        // the 32-bit range.
        if (!isSigned64(j)) return false;
        auto v = j.get<int64_t>();
        return v >= INT32_MIN && v <= INT32_MAX;
    });
}

void Coder::field(const char* name, int64_t& value) {
    plain(name, value, [](const nlohmann::json& j) { return isSigned64(j); });
}

void Coder::field(const char* name, double& value) {
    // Integers are accepted too, so an archived 3 loads as 3.0.
    plain(name, value, [](const nlohmann::json& j) { return j.is_number(); });
}

void Coder::field(const char* name, std::string& value) {
    plain(name, value, [](const nlohmann::json& j) { return j.is_string(); });
}

void Coder::field(const char* name, std::optional<std::string>& value) {
    names_.emplace_back(name);
    if (mode_ == Mode::Encode) {
        // None is written as null here, while an optional number is left out; on reading, both
        // leave the value as it was.
        archive_[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
        return;
    }
    auto it = archive_.find(name);
    if (it == archive_.end() || it->is_null()) return;
    if (!it->is_string()) {
        failed_ = true;
        return;
    }
    if (mode_ == Mode::Decode) value = it->get<std::string>();
}

void Coder::field(const char* name, std::optional<int64_t>& value) {
    names_.emplace_back(name);
    if (mode_ == Mode::Encode) {
        if (value) archive_[name] = *value;  // none stays absent
        return;
    }
    auto it = archive_.find(name);
    if (it == archive_.end() || it->is_null()) return;
    if (!isSigned64(*it)) {
        failed_ = true;
        return;
    }
    if (mode_ == Mode::Decode) value = it->get<int64_t>();
}

std::string KQBaseCoding::encodeWithCoder() const {
    nlohmann::json archive = nlohmann::json::object();
    archive["$class"] = codingClassName();
    Coder coder(Coder::Mode::Encode, archive);
    // codeFields() is non-const because decoding assigns through it; in Encode mode the Coder only
    // reads the fields.
    const_cast<KQBaseCoding*>(this)->codeFields(coder);
    // A text field that is not valid UTF-8 is written with U+FFFD instead of throwing.
    return archive.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool KQBaseCoding::initWithCoder(const std::string& text) {
    if (text.empty() || text.size() > kMaxArchiveBytes) return false;
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value.
    nlohmann::json archive = nlohmann::json::parse(text, nullptr, false);
    if (archive.is_discarded() || !archive.is_object()) return false;
    auto cls = archive.find("$class");
    if (cls == archive.end() || !cls->is_string() || cls->get<std::string>() != codingClassName()) return false;

    // Check every field first so a refused archive leaves the object unchanged.
    Coder validator(Coder::Mode::Validate, archive);
    codeFields(validator);
    if (validator.failed()) return false;
    const auto& names = validator.names();
    for (auto it = archive.begin(); it != archive.end(); ++it) {
        if (it.key() == "$class") continue;
        if (std::find(names.begin(), names.end(), it.key()) == names.end()) return false;
    }
    Coder decoder(Coder::Mode::Decode, archive);
    codeFields(decoder);
    return true;
}
