#include "app/localfs/KQFileTypeManager.h"

#include <cstdint>
#include <cstring>

#include "app/logging/KQLog.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"

bool KQFileTypeManager::isSetReadOnlyAttrForPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    auto value = platform::ExtendedAttributes::get(*path, kReadOnlyKey, nullptr, platform::LinkMode::Follow);
    return value && !value->empty();
}

bool KQFileTypeManager::setPath(const std::string& path, bool isReadOnly) {
    platform::Error error;
    if (isReadOnly) {
        int32_t one = 1;
        std::string bytes(sizeof one, '\0');
        std::memcpy(bytes.data(), &one, sizeof one);
        if (platform::ExtendedAttributes::set(path, kReadOnlyKey, bytes, &error, platform::LinkMode::Follow)) return true;
        KQLOG_ERROR(kKQLogCategoryXattr, "set xattr readonly failed!\npath: {}\nerror: {}", path, error.description());
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (platform::ExtendedAttributes::remove(path, kReadOnlyKey, &error, platform::LinkMode::Follow)) return true;
        if (platform::ExtendedAttributes::isMissingAttribute(error)) return true;
        bool refused = error.code() == platform::POSIXError::PermissionDenied ||
                       error.code() == platform::POSIXError::NotPermitted;
        if (!refused) break;
        auto mode = platform::FileManager::permissions(path);
        if (!mode) break;
        platform::FileManager::setPermissions(path, *mode | 0200);
        bool removed = platform::ExtendedAttributes::remove(path, kReadOnlyKey, &error, platform::LinkMode::Follow) ||
                       platform::ExtendedAttributes::isMissingAttribute(error);
        platform::FileManager::setPermissions(path, *mode);
        if (removed) return true;
    }
    KQLOG_ERROR(kKQLogCategoryXattr, "remove xattr readonly failed!\npath: {}\nerror: {}", path, error.description());
    return false;
}
