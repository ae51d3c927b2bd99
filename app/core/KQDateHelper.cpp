#include "app/core/KQDateHelper.h"

#include <cmath>
#include <memory>

#include "platform/foundation/Date.h"

namespace {
constexpr const char* kPlus9 = "GMT+09:00";
}

DateFormat KQDateHelper::ISO8601DateFormatterGMT() { return {"yyyy-MM-dd'T'HH:mm:ss'Z'", "en_US", "GMT"}; }
DateFormat KQDateHelper::ISO8601DateFormatterLOC() { return {"yyyy-MM-dd'T'HH:mm:ss", "en_US", ""}; }
DateFormat KQDateHelper::ISO8601DateFormatterSTZ() { return {"yyyy-MM-dd'T'HH:mm:ssZZ", "en_US", ""}; }
DateFormat KQDateHelper::ISO8601DateFormatterTimeZone() { return {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "en_US", ""}; }

std::optional<platform::Date> KQDateHelper::dateFromISO8601(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string s = *text;
    if (!s.empty() && s.back() == 'Z') return ISO8601DateFormatterGMT().parse(s);
    if (s.size() >= 7) {
        char sign = s[s.size() - 6];
        if ((sign == '+' || sign == '-') && s[s.size() - 3] == ':') s.erase(s.size() - 3, 1);
    }
    return ISO8601DateFormatterSTZ().parse(s);
}

std::string KQDateHelper::ISO8601CapticalString(platform::Date date) {
    return date.format("yyyy-MM-dd'T'HH:mm:ssZZZZZ", kPlus9, "en_US_POSIX");
}

std::optional<platform::Date> KQDateHelper::dateFromISO8601CapticalString(const std::string& text) {
    return platform::Date::parse(text, "yyyy-MM-dd'T'HH:mm:ss", kPlus9, "");
}

std::optional<platform::Date> KQDateHelper::dateWithString(const std::optional<std::string>& text, int32_t style) {
    if (!text) return std::nullopt;
    return platform::Date::parse(*text, style == 1 ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm:ss", "", "");
}

std::string KQDateHelper::displayDesc(platform::Date date, int32_t style) {
    const char* pattern = "yyyy-MM-dd HH:mm:ss";
    if (style == 1) pattern = "yyyy-MM-dd";
    else if (style == 3) pattern = "MM-dd";
    return date.format(pattern, "", "");
}

std::optional<platform::Date> KQDateHelper::getModifyDateFromAttributes(const platform::Value* item) {
    if (!item || !item->isDictionary()) return std::nullopt;
    const auto& entry = (*item)["updateDate"];
    const auto* dict = item->dictionaryPtr();
    if (dict->count("updateDate") && entry.isNull()) return std::nullopt;
    return platform::Date(entry.doubleValue(0) / 1000.0);
}

int64_t KQDateHelper::timeAfterNDays(int32_t days, int64_t original) {
    // Formed in 64 bits: a day count beyond ±24,855 must not wrap round to a wrong date.
    return original + static_cast<int64_t>(days) * 86400;
}

int64_t KQDateHelper::timeAfterNMonth(int32_t months, int64_t original) {
    auto result = platform::Date(static_cast<double>(original)).addingMonths(months);
    if (!result) return original;
    return static_cast<int64_t>(std::trunc(result->timeIntervalSince1970()));
}
