#pragma once

// The session manager's service calls over the drive request layer: the sign-out of other
// sessions, the session list, the user configuration and this machine's address.
class KQPushServices {
public:
    static void install();
};
