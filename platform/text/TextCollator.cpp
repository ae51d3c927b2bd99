/*
 * Orders texts through ICU collators. create turns the options into a collation strength and
 * attributes, and compare reduces ICU's result to -1, 0 or 1. The static one-off comparisons go
 * through a process-wide cache of collators guarded by a mutex. Where ICU fails, comparison falls
 * back to byte order, so callers get an ordering in every case.
 */
#include "platform/text/TextCollator.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

namespace platform {

namespace {

// Code of the errors made for failed ICU calls (the Cocoa "formatting" error).
constexpr int64_t kTextErrorCode = 2048;

int sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

}  // namespace

struct TextCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

TextCollator::TextCollator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TextCollator::~TextCollator() = default;

std::unique_ptr<TextCollator> TextCollator::create(const std::string& locale, Options options, Error* error) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getRoot() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(loc, status));
    if (U_SUCCESS(status) && c) {
        icu::Collator::ECollationStrength strength = icu::Collator::TERTIARY;
        if (options.diacriticInsensitive) {
            // Primary strength ignores accents and case together, so with both options "É" equals
            // "e". With accents alone ignored, the case level makes "E" and "e" differ again while
            // "é" still equals "e".
            strength = icu::Collator::PRIMARY;
            // Keep case apart when only accents are to be ignored.
            if (!options.caseInsensitive) c->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
        } else if (options.caseInsensitive) {
            // Secondary strength drops case but keeps accents: "A" equals "a", yet "a" differs
            // from "á".
            strength = icu::Collator::SECONDARY;
        }
        c->setStrength(strength);
        if (options.numeric) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    // Catches a failed attribute call as well as a failed creation, since both report through the
    // same status.
    if (U_FAILURE(status) || !c) {
        if (error)
            *error = Error(Error::kCocoaDomain, kTextErrorCode,
                           {{Error::kDescriptionKey, std::string("collator for \"") + locale + "\": " + u_errorName(status)}});
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->collator = std::move(c);
    return std::unique_ptr<TextCollator>(new TextCollator(std::move(impl)));
}

int TextCollator::compare(const std::string& a, const std::string& b) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = impl_->collator->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a < b ? -1 : (a > b ? 1 : 0);
    return sign(r);
}

namespace {

// Collators are costly to open: the one-off comparisons keep one per locale and options.
const TextCollator* shared(const std::string& locale, TextCollator::Options options) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TextCollator>> collators;
    // The flags are written as digits, so "de" with only case ignored gives "de/100". A new option
    // must be added here, or collators with different settings would share an entry.
    const std::string key = locale + "/" + std::to_string(options.caseInsensitive) +
                            std::to_string(options.diacriticInsensitive) + std::to_string(options.numeric);
    // Covers the lookup and the creation, not the later comparison. The returned pointer stays
    // good after unlocking because entries are neither erased nor replaced.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = collators.find(key);
    // A failed create is stored as a null entry, so that locale is not tried again and later calls
    // get null at once.
    if (it == collators.end()) it = collators.emplace(key, TextCollator::create(locale, options)).first;
    return it->second.get();
}

int compareWith(const std::string& a, const std::string& b, const std::string& locale,
                TextCollator::Options options) {
    const TextCollator* c = shared(locale, options);
    if (!c) return a < b ? -1 : (a > b ? 1 : 0);
    return c->compare(a, b);
}

}  // namespace

int TextCollator::localizedCompare(const std::string& a, const std::string& b, const std::string& locale) {
    return compareWith(a, b, locale, {});
}

int TextCollator::localizedCaseInsensitiveCompare(const std::string& a, const std::string& b,
                                                  const std::string& locale) {
    Options o;
    o.caseInsensitive = true;
    return compareWith(a, b, locale, o);
}

}  // namespace platform
