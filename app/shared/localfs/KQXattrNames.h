#pragma once

// Names of the extended attributes every process of the system reads and writes on synced
// items. They are stored in the "user." namespace by platform::ExtendedAttributes.
namespace kq_xattr {

// Placeholder file: a 4-byte 0 when made, later the archived resource key.
inline constexpr const char* kPlaceholder = "attributes.extern.filetype.for.filesystem.kqdrive.zeltaplexo";
// Folder that holds, or may come to hold, placeholders (archived number 1).
inline constexpr const char* kFolderPlaceholderFlag = "kqdrive_folder_sparsefile_flag_zeltaplexo";
// Root folder of the sync configuration (archived number 1).
inline constexpr const char* kRootFolderFlag = "attributes.extern.filetype.for.kqdrive.rootfolderflag.zeltaplexo";
// Archived KQReadonlyObj of an item made read-only by the application.
inline constexpr const char* kPermission = "attributes.extern.for.permission.editable.zeltaplexo";
// 4-byte 1: the item may not be changed locally.
inline constexpr const char* kReadOnly = "zelta.drive.read.only.zeltaplexo";
// 4-byte 1: the file is malware and must stay where it is.
inline constexpr const char* kMalware = "zelta.drive.malware.zeltaplexo";
// Archived share property of a shared item.
inline constexpr const char* kShareProperty = "kqdrive_share_property";
// Archived group and share extension of a group or shared-root item.
inline constexpr const char* kGroupExtension = "kqdrive_group_extension";
// Archived user id number of the sync root's owner.
inline constexpr const char* kRootUserId = "kqdrive_root_userid";
// The bytes of the open-with property list of a placeholder.
inline constexpr const char* kOpenWith = "com.apple.LaunchServices.OpenWith";

// The custom folder icon: the path of the icon file in the bundle. No file manager here reads it;
// it stands where the desktop would keep a folder's own icon.
inline constexpr const char* kCustomIcon = "kqdrive_folder_custom_icon";

}  // namespace kq_xattr
