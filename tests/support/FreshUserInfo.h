#pragma once

#include <optional>

#include "app/transport/KQUserInfo.h"

namespace plexo::test {

// Puts the process's user record back to its start values through its own setters.
inline KQUserInfo& freshUserInfo() {
    auto& info = KQUserInfo::singleUserInfo();
    info.setIsUserivatefolder(false);
    info.setIsSupportSendMail(false);
    info.setIsSupportVerBack(false);
    info.setIsSupportAutoLogin(false);
    info.setIsIpRestrict(false);
    info.setResourcelocation(0);
    info.setFileUploadLimitSize(0);
    info.setRemoveURL(std::nullopt);
    info.setStorageType(std::nullopt);
    info.setCurrentIp(std::nullopt);
    return info;
}

}  // namespace plexo::test
