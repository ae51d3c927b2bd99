#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Who is at the other end of a Unix-domain socket, as the kernel recorded it at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // readlink of /proc/<pid>/exe; empty when it cannot be read.
    std::string executable;

    static std::optional<PeerCredentials> of(int fd);
};

// What a peer must be: one of the uids (empty: our own effective uid; or any uid when
// anyUid is set, for a root daemon serving every user) and, when given, the program at that
// path (compared with the peer's /proc/<pid>/exe after resolving both).
struct PeerRequirement {
    std::vector<uid_t> uids;
    bool anyUid = false;
    std::optional<std::string> executable;

    // True when the peer qualifies; otherwise says why.
    bool admits(const PeerCredentials& peer, std::string* reason) const;
};

}  // namespace platform
