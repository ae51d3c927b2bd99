#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shared/localfs/KQXattrNames.h"

class KQMergeFolder;

// The 4-byte integer attributes of synced items: the placeholder type, the read-only marker
// and the malware marker.
class KQFileTypeManager {
public:
    static constexpr const char* kReadOnlyKey = kq_xattr::kReadOnly;
    static constexpr int32_t kTypeSparseFile = 0;
    static constexpr int32_t kTypeNormalFile = 1;

    // Type 0 marks a file as a placeholder (refused for a folder); any other type removes the
    // mark. Answers the real result of the set or removal; a missing mark counts as removed.
    static bool setFile(const std::string& path, int32_t type);
    // Whether the placeholder attribute is present with at least one byte.
    static bool isSparseFileOf(const std::string& path);
    // 0 for a placeholder, 1 otherwise.
    static int32_t getTypeOfFile(const std::string& path);
    static std::string typeKeyWith(int32_t type);
    static int32_t typeWith(const std::string& text);

    // Sets the read-only marker (a 4-byte 1) or removes it. A removal refused for lack of
    // permission opens the item's mode, retries (at most four attempts in all) and makes it
    // read-only again. A missing marker is no failure. Answers whether the marker ended as asked.
    static bool setPath(const std::string& path, bool isReadOnly);
    static bool setPath(const std::string& path, bool isReadOnly, int32_t retryTimes);
    static void setFileMalware(const std::string& path);
    // The read-only state of a folder tree of the sync tree, by the folder's kind.
    static void setFolderReadOnly(const std::shared_ptr<KQMergeFolder>& folder, bool isReadOnly);
    // Whether the item carries the read-only marker with a value of at least one byte.
    static bool isSetReadOnlyAttrForPath(const std::optional<std::string>& path);
    // The preparation of every move to the Trash: clears the read-only marker when set.
    static void clearReadOnlyMarkerBeforeTrash(const std::string& path);

    // The 4-byte little-endian form of an integer attribute value.
    static std::string int32Bytes(int32_t value);
};
