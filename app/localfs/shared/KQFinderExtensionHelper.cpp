/*
 * Packs a path's sync status and its lock or link flag into one number and hands it to a single
 * replaceable callback; with none set, the update is dropped.
 */
#include "app/localfs/shared/KQFinderExtensionHelper.h"

#include <mutex>

#include "app/core/shared/AppHooks.h"

namespace {
std::mutex gMutex;
KQFinderExtensionHelper::Delivery gDelivery;
const bool gHook = AppHooks::add("badge delivery", [] {
    std::lock_guard lock(gMutex);
    return bool(gDelivery);
});
}  // namespace

void KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(const std::string& path, uint16_t syncStatus, bool isLocked,
                                                            bool isLink) {
    uint16_t status = syncStatus;
    // A locked link carries only the lock bit.
    if (isLocked) status |= kLockedBit;
    else if (isLink) status |= kLinkBit;
    // The callback is copied under the lock but called outside it, so it may itself call
    // setDelivery without deadlocking.
    Delivery delivery;
    {
        std::lock_guard lock(gMutex);
        delivery = gDelivery;
    }
    if (delivery) delivery(path, status);
}

void KQFinderExtensionHelper::setDelivery(Delivery delivery) {
    std::lock_guard lock(gMutex);
    gDelivery = std::move(delivery);
}
