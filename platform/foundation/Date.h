#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A point in time: seconds since 1970-01-01 00:00:00 UTC, as a double.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    static Date now();
    static Date fromTimePoint(std::chrono::system_clock::time_point tp);
    std::chrono::system_clock::time_point timePoint() const;

    constexpr double timeIntervalSince1970() const { return seconds_; }

    constexpr Date operator+(double seconds) const { return Date(seconds_ + seconds); }
    constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }
    Date& operator+=(double seconds) {
        seconds_ += seconds;
        return *this;
    }
    Date& operator-=(double seconds) {
        seconds_ -= seconds;
        return *this;
    }
    constexpr auto operator<=>(const Date&) const = default;

    // Formats with an ICU (TR35) pattern such as "yyyy-MM-dd HH:mm:ss.SSS". An empty time zone
    // id means the local zone; an unknown id formats in UTC.
    std::string format(const std::string& pattern, const std::string& timeZone = "",
                       const std::string& locale = "en_US_POSIX") const;
    // Parses the whole text with the pattern; none when it does not match.
    // The same moment the given number of calendar months later (earlier when negative), in the
    // host's calendar and time zone; nothing when the calendar cannot say.
    std::optional<Date> addingMonths(int32_t months) const;
    static std::optional<Date> parse(const std::string& text, const std::string& pattern,
                                     const std::string& timeZone = "",
                                     const std::string& locale = "en_US_POSIX");
    // The identifier of the host's time zone ("Europe/Berlin"); "UTC" when it cannot be told.
    static std::string systemTimeZoneIdentifier();

private:
    double seconds_ = 0;
};

}  // namespace platform
