#pragma once

#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/ServiceLocation.h"

namespace platform {

// Where message ports live and who may be at the other end (default: our own uid).
struct PortOptions {
    ServiceLocation location;
    PeerRequirement peers;
};

}  // namespace platform
