#pragma once

#include <cstdint>
#include <functional>

// The one road of an ended session: every request stack recognises the session codes with
// isSessionCode and reports them here; the session's owner (the shell) signs in again, and
// the next pass hands the failed work back.
class SessionExpiry {
public:
    // 2001: the session expired; 2002: the session cookie is not valid.
    static bool isSessionCode(int64_t code) { return code == 2001 || code == 2002; }
    // Any thread. certain: the end is known for sure (the login library's token failure), so
    // the owner acts even while not signed in.
    static void report(int64_t code, bool certain = false);
    // The owner; none: reports are only logged.
    using Owner = std::function<void(int64_t code, bool certain)>;
    static void setOwner(Owner owner);
};
