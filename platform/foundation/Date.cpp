#include "platform/foundation/Date.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern, const std::string& timeZone,
                                                  const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                       icu::Locale::createCanonical(locale.c_str()), status);
    if (U_FAILURE(status)) return nullptr;
    icu::TimeZone* zone = nullptr;
    if (timeZone.empty()) {
        // Host zone detection fills static buffers of ICU and of the C library: one caller at a time.
        static std::mutex detectLock;
        std::lock_guard lock(detectLock);
        zone = icu::TimeZone::detectHostTimeZone();
    } else {
        zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone));
        if (zone && *zone == icu::TimeZone::getUnknown()) {
            delete zone;
            zone = icu::TimeZone::getGMT()->clone();
        }
    }
    if (zone) fmt->adoptTimeZone(zone);
    return fmt;
}

// Building a formatter (and finding the host zone) costs far more than formatting: each thread
// keeps the ones it used. A formatter is not safe to share between threads, hence one per thread.
// The host zone is thus read once per thread and pattern, not on every call.
icu::SimpleDateFormat* cachedFormat(const std::string& pattern, const std::string& timeZone,
                                    const std::string& locale) {
    constexpr size_t kMaxCached = 32;  // a handful of patterns in use; more means callers vary them
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
    std::string key;
    key.reserve(pattern.size() + timeZone.size() + locale.size() + 2);
    key.append(pattern).append(1, '\0').append(timeZone).append(1, '\0').append(locale);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    if (cache.size() >= kMaxCached) cache.clear();
    return cache.emplace(std::move(key), makeFormat(pattern, timeZone, locale)).first->second.get();
}

}  // namespace

std::optional<Date> Date::addingMonths(int32_t months) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !cal) return std::nullopt;
    cal->setTime(static_cast<UDate>(seconds_) * 1000.0, status);
    cal->add(UCAL_MONTH, months, status);
    UDate result = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date(result / 1000.0);
}

Date Date::now() { return fromTimePoint(std::chrono::system_clock::now()); }

Date Date::fromTimePoint(std::chrono::system_clock::time_point tp) {
    return Date(std::chrono::duration<double>(tp.time_since_epoch()).count());
}

std::chrono::system_clock::time_point Date::timePoint() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds_)));
}

std::string Date::format(const std::string& pattern, const std::string& timeZone, const std::string& locale) const {
    auto* fmt = cachedFormat(pattern, timeZone, locale);
    if (!fmt) return {};
    icu::UnicodeString out;
    fmt->format(static_cast<UDate>(seconds_ * 1000.0), out);
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::optional<Date> Date::parse(const std::string& text, const std::string& pattern, const std::string& timeZone,
                                const std::string& locale) {
    auto* fmt = cachedFormat(pattern, timeZone, locale);
    if (!fmt) return std::nullopt;
    fmt->setLenient(false);
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition pos(0);
    UDate when = fmt->parse(input, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    return Date(when / 1000.0);
}

}  // namespace platform

namespace platform {

std::string Date::systemTimeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone || *zone == icu::TimeZone::getUnknown()) return "UTC";
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out.empty() ? std::string("UTC") : out;
}

}  // namespace platform
