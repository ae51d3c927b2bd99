#pragma once

// The session manager's service calls over the drive request layer: the sign-out of other
// sessions, the session list, the user configuration and this machine's address.
class PushServices {
public:
    static void install();
};
