#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// A formatter description: pattern, locale and time zone ("" = the default zone).
struct DateFormat {
    std::string pattern;
    std::string locale;
    std::string timeZone;
    std::string format(platform::Date date) const { return date.format(pattern, timeZone, locale); }
    std::optional<platform::Date> parse(const std::string& text) const {
        return platform::Date::parse(text, pattern, timeZone, locale);
    }
};

// The date texts the application exchanges with the service and shows to the user.
class KQDateHelper {
public:
    static DateFormat ISO8601DateFormatterGMT();
    static DateFormat ISO8601DateFormatterLOC();
    static DateFormat ISO8601DateFormatterSTZ();
    static DateFormat ISO8601DateFormatterTimeZone();

    static std::optional<platform::Date> dateFromISO8601(const std::optional<std::string>& text);
    // "yyyy-MM-dd'T'HH:mm:ssZZZZZ" in the fixed zone +09:00, always ending in "+09:00".
    static std::string ISO8601CapticalString(platform::Date date);
    static std::optional<platform::Date> dateFromISO8601CapticalString(const std::string& text);
    static std::optional<platform::Date> dateWithString(const std::optional<std::string>& text, int32_t style = 0);
    static std::string displayDesc(platform::Date date, int32_t style = 0);
    // The date of a server item: "updateDate" in milliseconds since 1970; none for a missing
    // dictionary or a null entry; a missing entry reads as 0.
    static std::optional<platform::Date> getModifyDateFromAttributes(const platform::Value* item);

    static int64_t timeAfterNDays(int32_t days, int64_t original);
    static int64_t timeAfterNMonth(int32_t months, int64_t original);
};
