/*
 * Adds the locked or link bit to an item's status word and passes it to the installed delivery on
 * the caller's thread. One mutex guards the delivery and the count of running calls, and
 * setDelivery waits on that count.
 */
#include "app/shared/localfs/KQFinderExtensionHelper.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
std::mutex gMutex;
std::condition_variable gIdle;  // told when a delivery call ends
std::shared_ptr<const KQFinderExtensionHelper::Delivery> gDelivery;
int gRunning = 0;  // delivery calls under way
thread_local bool tDelivering = false;
const bool gHook = AppHooks::add("badge delivery", [] {
    std::lock_guard lock(gMutex);
    return bool(gDelivery);
});
}  // namespace

void KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(const std::string& path, uint16_t syncStatus, bool isLocked,
                                                            bool isLink) {
    uint16_t status = syncStatus;
    if (isLocked) status |= kLockedBit;
    else if (isLink) status |= kLinkBit;
    std::shared_ptr<const Delivery> delivery;
    {
        // Taking the delivery and counting the call under one lock lets setDelivery see each call
        // that may still use the old delivery. The call itself runs unlocked, so a delivery may
        // come back into this class.
        std::lock_guard lock(gMutex);
        if (!gDelivery) return;
        delivery = gDelivery;
        ++gRunning;
    }
    struct Ended {
        // Only the outermost call on a thread clears the mark, so a nested send does not make its
        // outer delivery look finished. The destructor also runs when the delivery throws, which
        // keeps the count right.
        bool outer = !tDelivering;
        Ended() { tDelivering = true; }
        ~Ended() {
            if (outer) tDelivering = false;
            {
                std::lock_guard lock(gMutex);
                --gRunning;
            }
            gIdle.notify_all();
        }
    } ended;
    (*delivery)(path, status);
}

void KQFinderExtensionHelper::setDelivery(Delivery delivery) {
    std::unique_lock lock(gMutex);
    gDelivery = delivery ? std::make_shared<const Delivery>(std::move(delivery)) : nullptr;
    // A call from inside a delivery cannot wait for itself.
    if (!tDelivering) gIdle.wait(lock, [] { return gRunning == 0; });
}
