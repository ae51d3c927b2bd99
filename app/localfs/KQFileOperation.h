#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The root folders of the sync root and the synced folders inside them: made with their parents,
// given their display names (".localized" sub-folders) and icon, and marked with the folder flags.
// Everything stays under the sync root and no symbolic link is followed.
class KQFileOperation {
public:
    static constexpr const char* kSharedFolderIcon = "mac_shared.icns";
    // The display-name resources, in the order they are copied.
    static constexpr const char* kLanguageCodes[] = {"en", "zh_cn", "zh_tw", "ko", "ja"};

    static std::string formatFileSize(uint64_t bytes);
    static bool createDirectory(const std::optional<std::string>& path);
    static bool isPersonalFolder(const std::string& path);
    static bool isShareFolder(const std::string& path);
    static bool isGroupFolder(const std::string& path);
    static bool isPublicFolder(const std::string& path);
    static void setFolderImage(const std::string& imageName, const std::string& folderPath);
    static void removeFolderLocalized(const std::string& folderPath);
    static void copyFolderLocalized(const std::string& folderPath);
    static void attachLocalizedSource(const std::string& folderPath, const std::string& rootPath);
    static bool createDirectoryAndIcon(const std::optional<std::string>& path, const std::optional<std::string>& rootPath);
    static bool isMyDriveSpecialRootfolder(const std::string& path, const std::string& rootPath);
    static bool isMyDriveSpecialSubRootfolder(const std::string& path, const std::string& rootPath);

    // The path is the root or lies below it, names no "." or "..", and every item that exists on
    // the way below the root, except the last, is a real folder (no symbolic link on the way).
    static bool staysUnderRoot(const std::string& path, const std::string& root);

    // Where the "strings" resources and the icon are found: the folder the process's string
    // tables are read from.
    static std::filesystem::path resourcesDirectory();
};
