#include "sysext/SESystemLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {
struct LogState {
    std::mutex mutex;
    std::map<uid_t, std::string> folders;  // per user: the folder the application named
    std::string fallback = "/var/log/plexodrive";
};
thread_local std::optional<uid_t> tOwner;
LogState& state() {
    static auto* s = new LogState();  // lives until the process ends
    return *s;
}

void console(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// A descriptor of the folder when it is a real folder owned by owner and not writable by group
// or others; -1 otherwise.
int openTrustedFolder(const std::string& folder, uid_t owner) {
    if (folder.empty() || folder.front() != '/') return -1;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openFallbackFolder(const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    return openTrustedFolder(folder, ::geteuid());
}

void writeOne(LogState& s, const std::string& folder, uid_t owner, const std::string& message) {
    int dir = openTrustedFolder(folder, owner);
    if (dir < 0) {
        owner = ::geteuid();
        dir = openFallbackFolder(s.fallback);
        if (dir < 0) return;
    }
    struct stat st{};
    if (::fstatat(dir, SESystemLog::kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > SESystemLog::kSizeCap) {
        if (::unlinkat(dir, SESystemLog::kFileName, 0) != 0) console(std::strerror(errno));
    }
    int fd = ::openat(dir, SESystemLog::kFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      0644);
    ::close(dir);
    if (fd < 0) return;
    // Only a plain file with one name that belongs to the folder's user (given to it when made).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return;
    }
    if (st.st_uid != owner) {
        if (st.st_size != 0 || st.st_uid != ::geteuid() || ::fchown(fd, owner, static_cast<gid_t>(-1)) != 0) {
            ::close(fd);
            return;
        }
    }
    std::string entry = SESystemLog::entryText(message);
    if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) console(std::strerror(errno));
    if (::close(fd) != 0) console(std::strerror(errno));
}

void writeLocked(LogState& s, const std::string& message) {
    if (tOwner) {
        auto it = s.folders.find(*tOwner);
        if (it != s.folders.end()) writeOne(s, it->second, it->first, message);
        return;
    }
    for (const auto& [owner, folder] : s.folders) writeOne(s, folder, owner, message);
}
}  // namespace

SESystemLog::Scope::Scope(std::optional<uid_t> owner) : previous_(tOwner) { tOwner = owner; }
SESystemLog::Scope::~Scope() { tOwner = previous_; }

std::optional<uid_t> SESystemLog::currentOwner() { return tOwner; }

std::string SESystemLog::entryText(const std::string& message) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char full[80];
    std::snprintf(full, sizeof full, "%s:%03lld", stamp, static_cast<long long>(millis));
    return std::string(full) + ": " + message + "\r\n";
}

void SESystemLog::writeContent(const std::string& message) { writeSystemLogEntry(message); }
void SESystemLog::writeWarning(const std::string& message) { writeSystemLogEntry(message); }
void SESystemLog::writeError(const std::string& message) { writeSystemLogEntry(message); }

std::optional<std::string> SESystemLog::logPath(uid_t owner) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.folders.find(owner);
    if (it == s.folders.end()) return std::nullopt;
    return it->second + "/" + kFileName;
}

void SESystemLog::reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.folders.clear();
}

void SESystemLog::setFallbackFolder(const std::string& folder) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fallback = folder;
}

void setSystemLogFolder(const std::string& folder, uid_t owner) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    s.folders[owner] = trimmed;
    writeOne(s, trimmed, owner, "set log path: " + trimmed + "/" + SESystemLog::kFileName);
}

void writeSystemLogEntry(const std::string& message) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    writeLocked(s, message);
}
