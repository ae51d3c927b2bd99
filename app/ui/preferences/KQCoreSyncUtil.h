#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class KQLocalSyncInfo;

// Stateless helpers the preference windows share: selection entries from saved rows, server
// sizes of synced or selected items, and the creation of the sync root folder.
class KQCoreSyncUtil {
public:
    using Json = nlohmann::json;
    // The failure answer of the service's size queries.
    static constexpr int64_t kSizeFailed = -2;
    // Requests of one key-list size query in all (the first and its retries).
    static constexpr int kSizeAttempts = 4;
    static constexpr const char* kFolderFilesMarker = "<not in folder's files>";

    // One selection entry per row, same order: "fullPath", "isFolder", "syncType", "resourceKey".
    static Json dictionaryListWithSyncInfoList(const std::vector<KQLocalSyncInfo>& rows);

    // Bytes the rows hold on the server, or kSizeFailed when a size query failed (blocking).
    static int64_t getFolderSizeWithSyncedConfigureList(const std::vector<KQLocalSyncInfo>& rows);
    // Bytes of the selection entries, or kSizeFailed (blocking).
    static int64_t getSizeWithSelectedItems(const Json& entries);
    static int64_t getFolderSizeWithResourceKeyList(const std::vector<std::string>& keys);
    static int64_t getFileSizeWithResourceKeyList(const std::vector<std::string>& keys);

    // Shows a one-button warning and calls `ended` once it is dismissed (on the main thread).
    using WarningSheet = std::function<void(const std::string& messageKey, std::function<void()> ended)>;
    // Creates the folder and its missing parents; true when it is a folder this user can use.
    // On failure the warning is shown and, when it ends, the folders this call created are
    // removed while they are still empty.
    static bool createRootFolder(const std::string& path, const WarningSheet& warn);

private:
    KQCoreSyncUtil() = delete;
    static int64_t looseFilesSize(const std::string& folderKey);
};
