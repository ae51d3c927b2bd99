/*
 * Chooses a picture for a folder from its place in the tree and its sharing rights, and stores
 * that choice on the local item. setIconWithNode asks the rule for the node's sync type for a
 * picture name, looks the picture up in the resources and writes or clears the icon. The rules
 * only return names, which lets getIconTypeWithNode use them to report a kind without touching the
 * disk icon. Writes go through one queue of the shared instance.
 */
#include "app/finder/KQFolderIconManager.h"

#include <filesystem>
#include <fstream>

#include "app/shared/core/KQQueueHelpers.h"
#include "app/localfs/KQFileOperation.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/nodes/KQFileMemberShare.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeExtension.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/desktop/DesktopMetadata.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/ExtendedAttributes.h"

namespace {

using Node = std::shared_ptr<KQMergeBase>;

std::optional<KQFileMemberShare> memberShare(const Node& node) {
    auto property = node->sharePropery();
    if (!property) return std::nullopt;
    return property->memberShare();
}

// The id is text, so \"12\" passes while \"0\" and \"-1\" do not. Text that is empty, not numeric
// or too large makes stoll throw and counts as no permission.
bool permissionAboveZero(const std::optional<KQFileMemberShare>& share) {
    if (!share || !share->permissionId()) return false;
    try {
        return std::stoll(*share->permissionId()) > 0;
    } catch (...) {
        return false;
    }
}

bool presentLocally(const Node& node) { return node->isExist(KQMergeBase::kPositionLocal); }

// A rule can answer in three ways: a picture name, an empty string for a folder without a special
// icon, or nullopt for one that is not present locally. Sync types other than 0, 1 and 2 use the
// public rule.
std::optional<std::string> ruleFor(const Node& node) {
    switch (node->syncType()) {
    case 0: return KQFolderIconManager::customFolderIconOfPersonalFolder(node);
    case 1: return KQFolderIconManager::customFolderIconOfSharedFolder(node);
    case 2: return KQFolderIconManager::customFolderIconOfGroupFolder(node);
    default: return KQFolderIconManager::customFolderIconOfPublicFolder(node);
    }
}

}  // namespace

KQFolderIconManager& KQFolderIconManager::sharedInstance() {
    static auto* manager = new KQFolderIconManager();  // lives until the process ends
    return *manager;
}

KQFolderIconManager::KQFolderIconManager() : iconUpdateQueue_(hCreateQueue("kqdrive.finder.icon.update")) {}

// Tells an absent picture from one that exists but can't be opened or is empty, since
// setIconWithNode treats the two differently. file is written only for Loaded, so callers must
// check the result before using it.
KQFolderIconManager::Image KQFolderIconManager::imageNamed(const std::string& name, std::string* file) {
    const auto path = KQFileOperation::resourcesDirectory() / (name + ".icns");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return Image::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in || in.peek() == std::ifstream::traits_type::eof()) return Image::Unloadable;
    if (file) *file = path.string();
    return Image::Loaded;
}

// Sets the icon, or removes it for nullopt, in two places: the extended attribute and the desktop
// metadata. Both changes sit in one queue task to keep them together. The task captures its
// arguments by reference, so it has to finish before this method returns.
void KQFolderIconManager::setIconWithImage(const std::optional<std::string>& image, const std::string& path) {
    syncAtQueue(sharedInstance().iconUpdateQueue_, [&] {
        // The results are not looked at: a missing path or a refused write changes nothing.
        if (image) platform::ExtendedAttributes::set(path, kq_xattr::kCustomIcon, *image);
        else platform::ExtendedAttributes::remove(path, kq_xattr::kCustomIcon);
        // The desktop's file managers draw the icon their metadata names.
        platform::DesktopMetadata::setCustomIcon(
            path, image ? std::optional<std::string>(platform::DesktopMetadata::pictureOf(*image)) : std::nullopt);
    });
}

// Works on folders only. The sync root has a fixed picture and skips the rules; if that picture
// can't be loaded, its present icon stays.
void KQFolderIconManager::setIconWithNode(const Node& node) {
    if (!node || !node->isDir()) return;
    const std::string target = node->getFullPath(KQMergeBase::kPathLocal).value_or("");
    std::string file;
    if (node->isRoot()) {
        if (imageNamed("mac_rootfolder_zp", &file) == Image::Loaded) setIconWithImage(file, target);
        return;
    }
    auto name = ruleFor(node);
    // Both nullopt and an empty name clear the icon, so a folder that loses its special role also
    // loses the old picture.
    if (!name || name->empty()) {
        setIconWithImage(std::nullopt, target);
        return;
    }
    switch (imageNamed(*name, &file)) {
    case Image::Loaded: setIconWithImage(file, target); break;
    case Image::Missing: setIconWithImage(std::nullopt, target); break;
    // The picture exists but can't be read, so the current icon is kept. A missing picture clears
    // it instead.
    case Image::Unloadable: break;
    }
}

// Only adds the picture. A file with virus type 0 is left as it is, so this call does not take an
// earlier icon away.
void KQFolderIconManager::setFileIconWithNode(const Node& node) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (!file || file->virusType() == 0) return;
    std::string image;
    if (imageNamed("virus", &image) == Image::Loaded)
        setIconWithImage(image, file->getFullPath(KQMergeBase::kPathLocal).value_or(""));
}

std::optional<std::string> KQFolderIconManager::customFolderIconOfPersonalFolder(const Node& node) {
    if (!presentLocally(node)) return std::nullopt;
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    return folder && folder->isMySharedRootFolder() ? "mac_sharing" : "";
}

// Only folders at one fixed depth of the server path can get the read-only picture; those above or
// below get an empty name.
std::optional<std::string> KQFolderIconManager::customFolderIconOfSharedFolder(const Node& node) {
    if (!presentLocally(node)) return std::nullopt;
    std::string server = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    if (server.empty() || server[0] != '/') server = "/" + server;
    const std::filesystem::path p(server);
    size_t components = 0;
    // The leading slash counts as a component: /shared/docs gives \"/\", \"shared\" and \"docs\",
    // which makes 3, and /shared/docs/x makes 4. A trailing slash yields an empty part, which is
    // skipped. The slash added above gives shared/docs the same count.
    for (const auto& part : p)
        if (!part.empty()) ++components;
    if (components != 3) return "";
    auto share = memberShare(node);
    return share && share->isReadOnly() ? "mac_read" : "";
}

// The group root and external groups directly below it are decided before the local check, so they
// have a name even when not present on disk.
std::optional<std::string> KQFolderIconManager::customFolderIconOfGroupFolder(const Node& node) {
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    if (folder && folder->isGroupRoot()) return "groupRootFolder";
    auto parent = node->parent();
    auto ext = node->extension();
    if (parent && parent->isGroupRoot() && ext && ext->isExternalGroup()) return "mac_outside";
    if (!presentLocally(node)) return std::nullopt;
    auto share = memberShare(node);
    // Also covers an absent share, so the lines below may dereference it.
    if (!permissionAboveZero(share)) return "";
    // Comes before the isRoot test, so a read-only share gets mac_read whether or not it is a
    // root.
    if (share->isReadOnly()) return "mac_read";
    if (share->isRoot()) return ext && ext->indentity() == 2 ? "mac_edit" : "mac_permission";
    return "";
}

// Unlike the group rule, this one asks for isRoot first: a read-only share that is not a root gets
// an empty name here, not mac_read.
std::optional<std::string> KQFolderIconManager::customFolderIconOfPublicFolder(const Node& node) {
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    if (folder && folder->isPublicRoot()) return "mac_public";
    if (!presentLocally(node)) return std::nullopt;
    auto share = memberShare(node);
    if (!permissionAboveZero(share) || !share->isRoot()) return "";
    auto ext = node->extension();
    if (ext && ext->indentity() == 2) {
        // Editable is tested first, so it wins if a share reports both.
        if (share->isEditable()) return "mac_edit";
        if (share->isReadOnly()) return "mac_read";
        return "";
    }
    return "mac_permission";
}

// Translates the rule's picture name into a kind: mac_permission gives PermissionFolder. A name
// that is empty, absent or not in the table gives Folder; nullopt is kept for null nodes and
// files. Whether the picture file exists plays no part.
std::optional<std::string> KQFolderIconManager::getIconTypeWithNode(const Node& node) {
    if (!node || !node->isDir()) return std::nullopt;
    static const std::pair<const char*, const char*> kinds[] = {
        {"groupRootFolder", "GroupFolder"},   {"mac_sharing", "SharingFolder"},
        {"mac_shared", "SharedFolder"},       {"mac_outside", "ExternalFolder"},
        {"mac_read", "ReadOnlyFolder"},       {"mac_edit", "EditableFolder"},
        {"mac_permission", "PermissionFolder"}, {"mac_link", "ShareLinkFolder"},
        {"mac_link_share", "SharingAndShareLinkFolder"}, {"mac_public", "PublicFolder"}};
    const std::string name = ruleFor(node).value_or("");
    for (const auto& [icon, kind] : kinds)
        if (name == icon) return std::string(kind);
    return std::string("Folder");
}

// Sets a named picture without asking the rules, so a later setIconWithNode can replace it. Unlike
// there, a picture that can't be found leaves the current icon alone.
void KQFolderIconManager::setIconForNode(const Node& node, const std::string& iconName) {
    if (!node || !presentLocally(node)) return;
    std::string file;
    if (imageNamed(iconName, &file) == Image::Loaded)
        setIconWithImage(file, node->getFullPath(KQMergeBase::kPathLocal).value_or(""));
}

void KQFolderIconManager::setIconToDefaultWithNode(const Node& node) { setIconForNode(node, "groupSubFolder"); }
// Read and write access has no picture of its own and shows the same one as the default.
void KQFolderIconManager::setReadAndWriteIcon(const Node& node) { setIconForNode(node, "groupSubFolder"); }
void KQFolderIconManager::shareFolderWithNode(const Node& node) { setIconForNode(node, "mac_sharing"); }
void KQFolderIconManager::setReadOnlyIcon(const Node& node) { setIconForNode(node, "mac_read"); }
