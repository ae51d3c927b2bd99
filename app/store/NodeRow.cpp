#include "app/store/NodeRow.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/fs/PathName.h"

namespace {

constexpr std::time_t kDay = 86400;

// The zone offset in effect at an instant, and the zone's abbreviation then.
long offsetAt(std::time_t t, const char** zone = nullptr) {
    std::tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    if (zone) *zone = local.tm_zone;
    return static_cast<long>(local.tm_gmtoff);
}

// The offsets at the UTC midnights from the day before a day to two days after it, kept for
// the last days looked at: the rows of a tree fall on few days, and each look is a zone lookup.
struct DayOffsets {
    std::time_t day = 0;
    bool known = false;
    long offsets[4] = {};
    const char* zone = nullptr;  // the zone's abbreviation at the day's midnight
};

DayOffsets& offsetsAround(std::time_t day) {
    thread_local DayOffsets cache[8];
    DayOffsets& entry = cache[static_cast<size_t>(day) & 7];
    if (entry.known && entry.day == day) return entry;
    entry.day = day;
    for (int i = 0; i < 4; ++i) entry.offsets[i] = offsetAt((day - 1 + i) * kDay, i == 1 ? &entry.zone : nullptr);
    entry.known = true;
    return entry;
}

// The fields read as UTC, as seconds since 1970: what timegm gives, without its normalising
// search where the month is a real one (days, hours, minutes and seconds count on linearly).
std::time_t utcSeconds(std::tm tm) {
    if (tm.tm_mon < 0 || tm.tm_mon > 11) return ::timegm(&tm);
    // Days from 1970-01-01 to the first of the month, in the proleptic Gregorian calendar.
    const int64_t month = tm.tm_mon + 1;
    const int64_t year = int64_t(tm.tm_year) + 1900 - (month <= 2 ? 1 : 0);
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468 + (tm.tm_mday - 1);
    return static_cast<std::time_t>(days * kDay + int64_t(tm.tm_hour) * 3600 + int64_t(tm.tm_min) * 60 + tm.tm_sec);
}

// The local time of the fields as seconds since 1970. mktime looks at the zone file on every
// call; the zone offset of a nearby instant gives the same answer where the wall time occurs
// exactly once, and mktime answers the hours a clock change skips or repeats.
std::time_t localSeconds(std::tm tm) {
    const std::time_t wall = utcSeconds(tm);
    if (wall != static_cast<std::time_t>(-1)) {
        auto sameFields = [&](const std::tm& local) {
            return local.tm_year == tm.tm_year && local.tm_mon == tm.tm_mon && local.tm_mday == tm.tm_mday &&
                   local.tm_hour == tm.tm_hour && local.tm_min == tm.tm_min && local.tm_sec == tm.tm_sec;
        };
        auto shows = [&](std::time_t t) {
            std::tm local{};
            return ::localtime_r(&t, &local) && sameFields(local);
        };
        // One offset at the four midnights around the fields' day (read as UTC): no clock change
        // lies within a day of the instant, which is then the fields less that offset.
        const std::time_t day = wall >= 0 ? wall / kDay : -((-wall + kDay - 1) / kDay);
        DayOffsets& around = offsetsAround(day);
        const long* o = around.offsets;
        if (o[0] == o[1] && o[1] == o[2] && o[2] == o[3]) {
            std::tm local{};
            const std::time_t t = wall - o[0];
            if (::localtime_r(&t, &local) && local.tm_zone == around.zone) {
                if (sameFields(local)) return t;
            } else {
                around.known = false;  // another zone since (the process's TZ): looked at again
            }
        }
        // The instant lies within a day of the fields read as UTC: its offset is one of these.
        const long offsets[3] = {offsetAt(wall - kDay), offsetAt(wall), offsetAt(wall + kDay)};
        std::time_t found = 0;
        int matches = 0;
        for (int i = 0; i < 3; ++i) {
            const std::time_t t = wall - offsets[i];
            if ((matches > 0 && t == found) || !shows(t)) continue;
            found = t;
            ++matches;
        }
        if (matches == 1) return found;
    }
    return std::mktime(&tm);
}

}  // namespace

namespace NodeRow {

KQFileInformationDB rowOf(const KQMergeBase& node) {
    KQFileInformationDB info;
    info.setSystemFileNumber(node.fileNO());
    info.setResourceKey(node.resourceKey());
    info.setIsFolder(node.isDir() ? 1 : 0);
    info.setStoreState(node.getNodeShouldBeState());
    info.setSyncInfoType(node.syncType());
    info.setUploadCount(node.uploadCount());
    if (node.isDir()) {
        info.setFileSize(0);
        info.setFileTime(std::string());
    } else if (auto* file = dynamic_cast<const KQMergeFile*>(&node)) {
        info.setIsLocked(file->isLocked() ? 1 : 0);
        info.setFileSize(file->getSize(KQMergeBase::kPositionLocal));
        info.setFileTime(KQCommonTool::dateToString(file->getDate(KQMergeBase::kPositionLocal)));
        info.setVirusType(file->virusType());
    }
    std::string relative = node.getFullPath(KQMergeBase::kPositionServer).value_or("");
    const auto previous = node.orgName();
    if (node.fileSyncState() == kKQFileSyncStateFail && previous && !previous->empty()) {
        std::string up = relative.find('/') == std::string::npos ? std::string() : platform::parentPath(relative);
        relative = platform::joinPath(up, *previous);
    }
    info.setRelativePath(relative);
    if (auto parent = node.parent()) info.setParentPath(parent->getFullPath(KQMergeBase::kPositionServer));
    info.setFileName(node.name());
    return info;
}

void takeRow(const KQFileInformationDB& row, KQMergeBase& node) {
    takeRow(row, node, node.isDir() ? std::nullopt : dateOf(row));
}

void takeRow(const KQFileInformationDB& row, KQMergeBase& node, const std::optional<platform::Date>& date) {
    node.setExistPos(KQMergeBase::kPositionDB, true);
    node.setResourceKey(row.resourceKey().value_or(""));
    if (auto* file = dynamic_cast<KQMergeFile*>(&node)) {
        file->setSize(KQMergeBase::kPositionDB, sizeOf(row));
        file->setDate(KQMergeBase::kPositionDB, date);
        file->setIsLocked(row.isLocked() != 0);
        file->setVirusType(row.virusType());
        file->setUploadCount(row.uploadCount());
    }
    if (node.fileNO() < 1) node.setFileNO(row.systemFileNumber());
    node.setStoreState(row.storeState());
}

uint64_t sizeOf(const KQFileInformationDB& row) { return static_cast<uint64_t>(std::max<int64_t>(0, row.fileSize())); }

std::optional<platform::Date> dateOf(const KQFileInformationDB& row) { return dateOf(row.fileTime()); }

// The fixed numeric form is read directly, which is what makes a load of many rows quick (a
// date formatter costs more than the rest of a row's matching); any other text goes through the
// common parser.
std::optional<platform::Date> dateOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::tm tm{};
    const std::string& t = *text;
    // The digits of one field at [at, at + width); -1 unless all are digits.
    auto field = [&t](size_t at, size_t width) {
        int value = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    if (t.size() == 19 && t[4] == '.' && t[7] == '.' && t[10] == ' ' && t[13] == ':' && t[16] == ':' &&
        (tm.tm_year = field(0, 4)) >= 0 && (tm.tm_mon = field(5, 2)) >= 0 && (tm.tm_mday = field(8, 2)) >= 0 &&
        (tm.tm_hour = field(11, 2)) >= 0 && (tm.tm_min = field(14, 2)) >= 0 && (tm.tm_sec = field(17, 2)) >= 0) {
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        std::time_t seconds = localSeconds(tm);
        if (seconds != static_cast<std::time_t>(-1)) return platform::Date(static_cast<double>(seconds));
    }
    return KQCommonTool::stringToDate(text);
}

}  // namespace NodeRow
