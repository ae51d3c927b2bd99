#include "platform/system/ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {

namespace {

std::string readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
    buffer.resize(static_cast<size_t>(n));
    // A replaced executable shows as "<path> (deleted)".
    static const std::string deleted = " (deleted)";
    if (buffer.size() > deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0) {
        buffer.resize(buffer.size() - deleted.size());
    }
    return buffer;
}

bool describe(pid_t pid, ProcessList::Process* out) {
    const std::string dir = "/proc/" + std::to_string(pid);
    out->pid = pid;
    out->path = readLink(dir + "/exe");
    if (!out->path.empty()) {
        auto slash = out->path.rfind('/');
        out->name = slash == std::string::npos ? out->path : out->path.substr(slash + 1);
        return true;
    }
    std::ifstream comm(dir + "/comm");
    if (!comm || !std::getline(comm, out->name)) return false;
    return true;
}

}  // namespace

std::vector<ProcessList::Process> ProcessList::processes() {
    std::vector<Process> list;
    DIR* dir = ::opendir("/proc");
    if (!dir) return list;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        Process p;
        if (describe(static_cast<pid_t>(pid), &p)) list.push_back(std::move(p));
    }
    ::closedir(dir);
    return list;
}

bool ProcessList::isRunning(const std::string& name, bool excludingSelf) {
    if (name.empty()) return false;
    const pid_t self = ::getpid();
    for (const auto& p : processes()) {
        if (excludingSelf && p.pid == self) continue;
        if (p.name == name) return true;
    }
    return false;
}

std::string ProcessList::nameOf(pid_t pid) {
    Process p;
    if (pid <= 0 || !describe(pid, &p)) return std::string();
    return p.name;
}

std::string ProcessList::executableOf(pid_t pid) {
    Process p;
    if (!describe(pid > 0 ? pid : ::getpid(), &p)) return std::string();
    return p.path;
}

}  // namespace platform
