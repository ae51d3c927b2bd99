/*
 * Finds out who is at the other end of a socket and decides whether that peer will do. The ids
 * come from the kernel and the program path from /proc; the uid is tested first, then the program
 * if one is required, and the first mismatch ends the test with its reason.
 */
#include "platform/ipc/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform {

std::optional<PeerCredentials> PeerCredentials::of(int fd) {
    struct ucred cred{};
    socklen_t len = sizeof cred;
    // Zeros left in cred would read as uid 0, which is root, so an incomplete answer counts as a
    // failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    if (cred.pid > 0) {
        std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
        char buf[4096];
        ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        // readlink writes no terminating zero, so the length comes from its result.
        if (n > 0) peer.executable.assign(buf, static_cast<size_t>(n));
    }
    return peer;
}

bool PeerRequirement::admits(const PeerCredentials& peer, std::string* reason) const {
    auto say = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    // anyUid wins over the list, even a filled one.
    bool uidOk = anyUid ? true : uids.empty() ? peer.uid == ::geteuid()
                              : std::find(uids.begin(), uids.end(), peer.uid) != uids.end();
    if (!uidOk) return say("uid " + std::to_string(peer.uid) + " is not allowed");
    if (executable) {
        if (peer.executable.empty()) return say("executable of pid " + std::to_string(peer.pid) + " unknown");
        std::error_code ec;
        auto expected = std::filesystem::weakly_canonical(*executable, ec);
        if (ec) expected = *executable;
        // A replaced binary reads as "<path> (deleted)" and does not match.
        if (std::filesystem::path(peer.executable) != expected)
            return say("executable " + peer.executable + " is not " + expected.string());
    }
    return true;
}

}  // namespace platform
