/*
 * Holds the callbacks through which the engine reaches the session and the shell. Each setter
 * stores a function in a process-wide record under one mutex, and the matching call copies it out
 * and runs the copy; with none installed it does nothing or answers with an empty value, zero or
 * false. The static registration at load gives AppHooks a check for each slot.
 */
#include "app/sync/engine/SessionServices.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
struct Installed {
    std::mutex mutex;
    std::function<std::optional<std::string>()> userID;
    std::function<void()> logOut;
    std::function<std::optional<std::string>()> domainID;
    std::function<int()> loginStatus;
    std::function<void(long, long)> menuRefresher;
};
Installed& installed() {
    static Installed* i = new Installed();  // lives until the process ends
    return *i;
}
// Returns a copy so that the caller runs it with the mutex released; a callback can then use
// SessionServices itself without a deadlock.
template <typename F>
F copyOf(F Installed::*member) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    return i.*member;
}
// The replaced function is destroyed while the mutex is held, so what it captured must not call
// back into SessionServices from a destructor.
template <typename F>
void install(F Installed::*member, F value) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.*member = std::move(value);
}
template <typename F>
bool registerHook(const char* name, F Installed::*member) {
    // The check looks at the slot when it is asked, so a function installed after registration is
    // seen.
    return AppHooks::add(name, [member] { return static_cast<bool>(copyOf(member)); });
}
// A registration that answers false ends the chain, and the later ones are not made.
const bool gHooks = registerHook("session user id", &Installed::userID) &&
                    registerHook("session log out", &Installed::logOut) &&
                    registerHook("session domain id", &Installed::domainID) &&
                    registerHook("shell login status", &Installed::loginStatus) &&
                    registerHook("shell menu refresh", &Installed::menuRefresher);
}  // namespace

void SessionServices::setUserIdProvider(std::function<std::optional<std::string>()> provider) {
    install(&Installed::userID, std::move(provider));
}
std::optional<std::string> SessionServices::userID() {
    auto f = copyOf(&Installed::userID);
    return f ? f() : std::nullopt;
}
void SessionServices::setLogOutAction(std::function<void()> action) { install(&Installed::logOut, std::move(action)); }
void SessionServices::logOut() {
    if (auto f = copyOf(&Installed::logOut)) f();
}
void SessionServices::setDomainIdProvider(std::function<std::optional<std::string>()> provider) {
    install(&Installed::domainID, std::move(provider));
}
std::optional<std::string> SessionServices::domainID() {
    auto f = copyOf(&Installed::domainID);
    return f ? f() : std::nullopt;
}
void SessionServices::setLoginStatusProvider(std::function<int()> provider) {
    install(&Installed::loginStatus, std::move(provider));
}
int SessionServices::loginStatus() {
    auto f = copyOf(&Installed::loginStatus);
    return f ? f() : 0;
}
void SessionServices::setMainMenuRefresher(std::function<void(long, long)> refresher) {
    install(&Installed::menuRefresher, std::move(refresher));
}
bool SessionServices::refreshMainMenuWithSyncProgressInfo(long total, long finish) {
    auto f = copyOf(&Installed::menuRefresher);
    if (!f) return false;
    f(total, finish);
    return true;
}
