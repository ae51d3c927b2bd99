#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Finder status word of an item: 16 is the failed badge.
enum FinderFileStatus : uint16_t {
    FinderFileStatusNone = 0,
    FinderFileStatusLocal = 1,
    FinderFileStatusCache = 2,
    FinderFileStatusOnline = 4,
    FinderFileStatusFailed = 16,
};

// Hands badge updates to the Finder bridge. Until the bridge is connected, updates go to the
// installed delivery (none by default).
class KQFinderExtensionHelper {
public:
    static constexpr uint16_t kLockedBit = 0x20;
    static constexpr uint16_t kLinkBit = 0x80;
    using Delivery = std::function<void(const std::string& path, uint16_t status)>;

    // Adds the locked bit for a locked item, otherwise the link bit for a link, and delivers.
    static void sendMessageToUpdateFinderIcon(const std::string& path, uint16_t syncStatus, bool isLocked, bool isLink);
    // Once it returns, no call of the delivery it replaced is still running (unless called
    // from inside a delivery).
    static void setDelivery(Delivery delivery);
};
