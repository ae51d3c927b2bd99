#pragma once

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/slog-reader/SlogReader.h"

namespace plexo::test {

inline const char* kLogServerPublicKey =
    "ec3879455ec2fea92fad48fb84a55893b89c42ef1b2ca4bf1e095727500c3b66effa1ac9a95941911854631269c51a41de7254b8538afc2b163288d9fbc754d3";

// "kqdrive_YYYYMMDD.slog" of a local time.
inline std::string dailyLogName(time_t when = time(nullptr)) {
    struct tm local {};
    localtime_r(&when, &local);
    char name[64];
    strftime(name, sizeof name, "kqdrive_%Y%m%d.slog", &local);
    return name;
}

// The records of one daily file, decoded; fails the test when a framed record does not decode.
inline std::vector<SlogReader::Record> readLog(const std::filesystem::path& file) {
    auto result = SlogReader().decodeFile(file.string());
    EXPECT_TRUE(result.ok) << result.error;
    return result.records;
}

// Splits "<mark>[<time>]<line>\n" into mark and line; false when the record has another shape.
inline bool splitRecord(const std::string& text, std::string& mark, std::string& line) {
    static const std::regex shape(R"(^([^\[]*)\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]([\s\S]*)\n$)");
    std::smatch match;
    if (!std::regex_match(text, match, shape)) return false;
    mark = match[1];
    line = match[2];
    return true;
}

}  // namespace plexo::test
