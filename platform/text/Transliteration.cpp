/*
 * Runs text through ICU transliterators, converting from UTF-8 to UTF-16 and back around the call.
 * Built transforms are kept for the life of the process in a map that is reached only under the
 * cache mutex. The convenience method for full-width text goes through the same path.
 */
#include "platform/text/Transliteration.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Transforms are costly to build: each is made once and then used under one lock.
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}
std::map<std::pair<std::string, bool>, std::unique_ptr<icu::Transliterator>>& cache() {
    static std::map<std::pair<std::string, bool>, std::unique_ptr<icu::Transliterator>> c;
    return c;
}

}  // namespace

std::optional<std::string> Transliteration::apply(const std::string& id, const std::string& text, bool reverse,
                                                  Error* error) {
    // Held until the result is written, so all transforms run one at a time, even those with
    // different ids.
    std::lock_guard<std::mutex> lock(cacheMutex());
    // The direction is part of the key because the reverse of an id is a separate transliterator.
    auto key = std::make_pair(id, reverse);
    auto it = cache().find(key);
    if (it == cache().end()) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8(id), reverse ? UTRANS_REVERSE : UTRANS_FORWARD, where, status));
        // Returns before the emplace, so failures are not cached and an unknown id is looked up
        // afresh on each call.
        if (U_FAILURE(status) || !t) {
            if (error)
                *error = Error(Error::kCocoaDomain, kUnknownTransformCode,
                               {{Error::kDescriptionKey, "unknown transform \"" + id + "\": " + u_errorName(status)}});
            return std::nullopt;
        }
        it = cache().emplace(key, std::move(t)).first;
    }
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    it->second->transliterate(s);
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string Transliteration::fullwidthToHalfwidth(const std::string& text) {
    // If ICU cannot supply the transform, the text comes back unchanged.
    return apply("Fullwidth-Halfwidth", text).value_or(text);
}

}  // namespace platform
