#pragma once

// The session manager's service calls over the drive request layer: the sign-out of other
// sessions, the session list and this machine's address (the user configuration is the
// session manager's own load).
class PushServices {
public:
    static void install();
};
