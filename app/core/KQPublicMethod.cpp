#include "app/core/KQPublicMethod.h"

#include <algorithm>
#include <cctype>

#include "platform/system/ProcessList.h"

#include "platform/text/CaseMapping.h"
#include "platform/text/TextCollator.h"

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int KQPublicMethod::compareVersion(const std::string& first, const std::string& second) {
    const std::string a = platform::CaseMapping::fold(first), b = platform::CaseMapping::fold(second);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            std::string na = a.substr(si, i - si), nb = b.substr(sj, j - sj);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
            if (int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool KQPublicMethod::compareIsEqualWithSource(const std::string& source, const std::string& dest) {
    return platform::TextCollator::localizedCompare(platform::CaseMapping::lower(source),
                                                    platform::CaseMapping::lower(dest), "") == 0;
}

std::optional<std::vector<ProcessEntry>> KQPublicMethod::runningProcesses() {
    auto processes = platform::ProcessList::processes();
    if (processes.empty()) return std::nullopt;
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid > b.pid; });
    std::vector<ProcessEntry> out;
    for (const auto& p : processes) {
        // A process that ended since the table was read has no name any more.
        std::string name = getProcessNameWithPid(p.pid);
        if (p.pid > 0 && !name.empty()) out.push_back({std::to_string(p.pid), name});
    }
    return out;
}

std::string KQPublicMethod::getProcessNameWithPid(pid_t pid) {
    // Processes of other users (the root daemon) hide their executable; their short command
    // name stands in.
    std::string name = platform::ProcessList::nameOf(pid);
    return name.size() > 255 ? name.substr(0, 255) : name;
}
