// Another process: reads and writes the attributes of synced items as the system extension does
// (only the shared attribute library and the archived records), and changes files as a user
// would, so that a watcher that drops its own process's changes still sees them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shared/localfs/ArchivedText.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/nodes/KQFileSharedProperty.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string command = argv[1];
    const std::string path = argv[2];
    std::error_code ec;
    if (command == "append" && argc >= 4) {
        std::ofstream out(path, std::ios::app);
        out << argv[3];
        return out ? 0 : 1;
    }
    if (command == "mv" && argc >= 4) {
        std::filesystem::rename(path, argv[3], ec);
        return ec ? 1 : 0;
    }
    if (command == "mkdir") return std::filesystem::create_directories(path, ec) || !ec ? 0 : 1;
    if (command == "rm") return std::filesystem::remove_all(path, ec) > 0 && !ec ? 0 : 1;
    if (command == "read") {
        auto key = KQFileExtraPropertyHelper::getExtraProperty<ArchivedText>(path, kq_xattr::kPlaceholder);
        auto share = KQFileExtraPropertyHelper::getExtraProperty<KQFileSharedProperty>(path, kq_xattr::kShareProperty);
        auto raw = [&](const char* name) {
            auto bytes = KQFileExtraPropertyHelper::getExtraPropertyBytes(path, name);
            std::string hex;
            if (bytes)
                for (unsigned char c : *bytes) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
            return bytes ? hex : std::string("none");
        };
        std::printf("sparse=%d root=%d readonly=%d locked=%d key=%s ro=%s malware=%s share=%s\n",
                    KQFileExtraTool::getSparsefileFlagForFolder(path), KQFileExtraTool::getPlacefolderRootfolderFlag(path),
                    KQFileExtraTool::getReadonlyPermissionInfo(path), KQFileExtraTool::isLockedByOther(path),
                    key ? key->value.c_str() : "none", raw(kq_xattr::kReadOnly).c_str(), raw(kq_xattr::kMalware).c_str(),
                    share && share->memberShare() ? (share->memberShare()->ownerId().value_or("") + (share->memberShare()->isRoot() ? ":root" : "") +
                             (share->memberShare()->isReadOnly() ? ":ro" : ""))
                                .c_str()
                          : "none");
        return 0;
    }
    if (command == "write" && argc >= 4) {
        // Marks the item as the application would: permission record locked by another, the
        // share property of the given owner, and the folder flags when it is a folder.
        bool ok = KQFileExtraTool::pendingExtraPermissionFlag(path, true, true);
        KQFileSharedProperty share;
        KQFileMemberShare member;
        member.setOwnerId(std::string(argv[3]));
        member.setIsRoot(true);
        share.setMemberShare(member);
        ok = KQFileExtraPropertyHelper::pendingExraAttribute(path, &share, kq_xattr::kShareProperty) && ok;
        if (argc >= 5 && std::string(argv[4]) == "folder")
            ok = KQFileExtraTool::addSparsefileFlagKeyForFolder(path) && KQFileExtraTool::addPlacefolderRootfolderFlag(path) && ok;
        return ok ? 0 : 1;
    }
    return 2;
}
