#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// Operations on a text that holds an absolute path (the receiver is the first argument).
class KQFilePath {
public:
    // The path without its last component.
    static std::string parent(const std::string& path);
    // Anything at the path (a symbolic link counts as the item it names).
    static bool isFileExist(const std::string& path);
    static bool isDirectory(const std::string& path);
    // Inode number; 0 when nothing exists.
    static int64_t fileSystemFileNumber(const std::string& path);
    static uint64_t fileSize(const std::string& path);
    static double modifyTime(const std::string& path);
    static double creationTime(const std::string& path);
    // Applies the permission bits and/or the modification date.
    struct FileAttributes {
        std::optional<uint32_t> permissions;
        std::optional<double> modificationDate;
    };
    static bool setFileAttributes(const std::string& path, const FileAttributes& attributes);
    // True when a folder exists or was made with its parents; false with the error when
    // something else stands at the path or the folder cannot be made.
    static bool createFolder(const std::string& path, platform::Error* error = nullptr);
    // Text after the last "." of the last component; the component when it has none; "" for a
    // name ending in ".".
    static std::string getSuffixName(const std::string& path);

    // Raw extended attributes (names as the application uses them, values as bytes), following
    // symbolic links.
    static bool pendingExtraProperty(const std::string& path, const std::optional<std::string>& data,
                                     const std::string& key);
    static bool deleteExtraPropertyWithKey(const std::string& path, const std::string& key);
    static std::optional<std::string> getExtraPropertyWithKey(const std::string& path, const std::string& key);

    // The names in the parent folder, as a text for logs; none when the parent is missing.
    static std::optional<std::string> getParentSubInfos(const std::string& path);
    // Display name of the parent folder: the localized names of the four roots, the share or
    // group name of a ".localized" folder, else the folder's own name; none for no parent.
    static std::optional<std::string> getParentName(const std::string& path);
};
