#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/usage/ClyxApi.h"
#include "platform/dispatch/Queue.h"

// Reports clicks of the user interface to the click-statistics service: the page and event
// are checked against the service's vocabulary, the request goes out on the click queue, and
// its answer is never read. Nothing is kept: a click that cannot be sent is lost.
class KQClyxManager {
public:
    static constexpr const char* kQueueLabel = "zelta.queue.clyx";
    static constexpr const char* kBuildFailMessage = "build param fail please check";

    // Clicks are stamped with the clock's time in seconds since 1970 (the system's when empty).
    using Clock = std::function<double()>;
    // The process's manager, made on the first call with its clock (later calls return it).
    static KQClyxManager& makeShared(Clock clock);
    // makeShared with the system's clock unless it was made already.
    static KQClyxManager& shared();
    explicit KQClyxManager(Clock clock = {});
    KQClyxManager(const KQClyxManager&) = delete;
    KQClyxManager& operator=(const KQClyxManager&) = delete;

    // Returns once the request is queued; empty names are dropped without a trace.
    void addEventWithPage(const std::string& page, const std::string& event);

    // The vocabulary: the page and event a pair stands for ("none" when unknown, page "menu"
    // for an unknown page) and the area the page gives the event.
    struct Lookup {
        std::string page;
        std::string event;
        std::string area;
    };
    static Lookup lookup(const std::string& page, const std::string& event);
    // The parameters of a click at the given time (seconds since 1970).
    static ClyxParams buildParams(const Lookup& lookup, double now);
    // "(\"a\", \"b\", ...)" of the nine values.
    static std::string describe(const ClyxParams& params);
    // The product name in lower case with " explorer.mac", every "drive" removed.
    static std::string appName();
    // Microseconds since 1970, rounded half away from zero.
    static std::string microseconds(double seconds);

private:
    double now() const;
    static std::shared_ptr<platform::Queue> queue();

    const Clock clock_;
};
