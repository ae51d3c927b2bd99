#include "app/core/KQPublicMethod.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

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

std::optional<std::vector<KQProcessEntry>> KQPublicMethod::runningProcesses() {
    std::error_code ec;
    std::vector<pid_t> pids;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename();
        if (!name.empty() && std::all_of(name.begin(), name.end(), isDigit)) pids.push_back(std::stoi(name));
    }
    if (ec || pids.empty()) return std::nullopt;
    std::sort(pids.begin(), pids.end());
    std::vector<KQProcessEntry> out;
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
        std::string name = getProcessNameWithPid(*it);
        if (!name.empty()) out.push_back({std::to_string(*it), name});
    }
    return out;
}

std::string KQPublicMethod::getProcessNameWithPid(pid_t pid) {
    std::error_code ec;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string name;
    auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec) {
        name = exe.filename();
    } else {
        // Processes of other users (the root daemon) hide their executable link; their command
        // line names the program.
        std::ifstream in(proc + "/cmdline", std::ios::binary);
        std::string argv0;
        std::getline(in, argv0, '\0');
        name = std::filesystem::path(argv0).filename();
    }
    // A replaced executable is shown with " (deleted)".
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        name.erase(name.size() - deleted.size());
    }
    return name.size() > 255 ? name.substr(0, 255) : name;
}
