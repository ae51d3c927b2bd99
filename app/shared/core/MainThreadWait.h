#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Queue.h"

// The check every wait for an answer from outside the process makes: on the main thread it is
// a programming error, which aborts in debug builds and is reported on standard error in
// release builds. A wait that cannot block on the network (a local socket's bounded hand-over)
// may run on the main thread inside an exemption naming why.
class MainThreadWait {
public:
    class Exemption {
    public:
        explicit Exemption(const char* why) : why_(why) { ++depth(); }
        ~Exemption() { --depth(); }
        Exemption(const Exemption&) = delete;
        Exemption& operator=(const Exemption&) = delete;
        const char* why() const { return why_; }

    private:
        const char* why_;
    };

    static bool exempt() { return depth() > 0; }

    static void check() {
        if (exempt() || !platform::Queue::isMainThread()) return;
        std::fprintf(stderr, "blocking request made on the main thread\n");
#ifndef NDEBUG
        std::abort();
#endif
    }

private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
};
