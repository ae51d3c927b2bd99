#pragma once

namespace platform {

// How long the user has not touched keyboard or mouse.
class IdleTime {
public:
    // Seconds: from the X screen saver extension when a display answers, else from logind's
    // idle hint, else 0.
    static double userIdleSeconds();
};

}  // namespace platform
