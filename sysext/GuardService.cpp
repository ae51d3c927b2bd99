/*
 * Writes the guard's systemd unit and has systemctl enable and start it, or takes both away again;
 * run needs root and returns a process exit status.
 */
#include "sysext/GuardService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/system/Subprocess.h"

// A quote or backslash in the path gets a backslash before it, as either would otherwise end or
// alter the quoted argument.
std::string GuardService::unitText(const std::string& executable) {
    // systemd reads the path quoted, so a bundle path with spaces stays one argument.
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    // With Type=notify the start counts as done only when the guard reports ready. A watchdog kill
    // counts as a failure, so on-failure restarts the guard, while a clean exit stays stopped.
    return "[Unit]\n"
           "Description=PlexoDrive file-access guard\n"
           "After=local-fs.target\n\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + quoted + "\n"
           "WatchdogSec=" + std::to_string(kWatchdogSeconds) + "\n"
           "WatchdogSignal=SIGKILL\n"
           "Restart=on-failure\n"
           "RestartSec=1\n"
           "KillSignal=SIGTERM\n\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

namespace {
bool systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = platform::Subprocess::run(argv);
    if (!result.succeeded()) std::fprintf(stderr, "systemctl failed: %s", result.output.c_str());
    return result.succeeded();
}
}  // namespace

int GuardService::run(bool install) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the guard service is installed by root only\n");
        return 1;
    }
    std::string unit = std::string(kUnitFolder) + "/" + kUnitName;
    if (!install) {
        // The result is ignored so that removal goes on when the unit is not loaded; the exit
        // status depends on the reload alone.
        systemctl({"disable", "--now", kUnitName});
        ::unlink(unit.c_str());
        return systemctl({"daemon-reload"}) ? 0 : 1;
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 1;
    std::string text = unitText(self.string());
    // The text goes to a neighbouring file, is synced, then renamed over the unit, so systemd
    // finds the old or the new unit but no half-written one. A short write counts as failure.
    std::string temporary = unit + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), unit.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return 1;
    }
    // The manager must reread its units before enable can act on the new text.
    if (!systemctl({"daemon-reload"})) return 1;
    return systemctl({"enable", "--now", kUnitName}) ? 0 : 1;
}
