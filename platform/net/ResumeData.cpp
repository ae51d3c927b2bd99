/*
 * Stores a download's resume record as six lines of text and reads it back, refusing text that
 * does not fit.
 */
#include "platform/net/ResumeData.h"

#include <sstream>
#include <vector>

namespace platform {

namespace {

// Fields are separated by newlines; a field never holds one (URLs and validators cannot).
constexpr const char* kMagic = "plexo-resume-1";

bool hasNewline(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string ResumeData::ifRangeValidator() const {
    // If-Range needs a strong validator, so a weak tag such as W/"a1" is passed over for the date.
    if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
    return lastModified;
}

std::string ResumeData::serialize() const {
    std::string path = partialFile.string();
    // A line break inside a field would shift the lines after it, so nothing is written and the
    // result is empty.
    if (hasNewline(url) || hasNewline(etag) || hasNewline(lastModified) || hasNewline(path)) return "";
    std::ostringstream out;
    out << kMagic << '\n' << url << '\n' << offset << '\n' << etag << '\n' << lastModified << '\n' << path << '\n';
    return out.str();
}

std::optional<ResumeData> ResumeData::deserialize(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (lines.size() != 6 || lines[0] != kMagic || lines[1].empty()) return std::nullopt;
    ResumeData data;
    data.url = lines[1];
    // At most 19 digits: the largest such number, 9999999999999999999, still fits 64 unsigned
    // bits, so stoull() cannot throw.
    if (lines[2].empty() || lines[2].size() > 19 || lines[2].find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    data.offset = std::stoull(lines[2]);
    data.etag = lines[3];
    data.lastModified = lines[4];
    data.partialFile = lines[5];
    return data;
}

}  // namespace platform
