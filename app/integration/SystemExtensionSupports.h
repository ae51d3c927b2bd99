#pragma once

#include "app/shared/localfs/KQXattrNames.h"

// The attribute names the application shares with the system extension.
class SystemExtensionSupports {
public:
    static const char* placeholderKey() { return kq_xattr::kPlaceholder; }
    static const char* placeholderTargetKey() { return kq_xattr::kFolderPlaceholderFlag; }
    static const char* placeholderRootfolderFlagKey() { return kq_xattr::kRootFolderFlag; }
    static const char* KQ_XATTR_PROPERTY_FILE_PERMISSION_KEY() { return kq_xattr::kPermission; }
    static const char* KQ_XATTR_ReadOnly_Key() { return kq_xattr::kReadOnly; }
    static const char* KQ_XATTR_Malware_Key() { return kq_xattr::kMalware; }
};
