#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Sets and removes the open-with attribute of placeholders, and tells the file-launch helper
// about finished downloads.
class KQOpenWithBridge {
public:
    // False for no path; otherwise the result of setting (or removing) the attribute.
    static bool pendingOpenWithAttribute(const std::optional<std::string>& path);
    static bool removeOpenWithAttribute(const std::optional<std::string>& path);

    // The messages to the helper and the ports between the two: each side listens on one port
    // named from the helper's application group (the signing team identifier, a dot and
    // "FileLaunchHelper-ZeltaPlexo"); the helper's is the client port.
    static constexpr int32_t kFileDownloadedMessageId = 102;
    static constexpr const char* kSigningTeamIdentifier = "ZPLXDRIVE0";
    static constexpr std::chrono::milliseconds kRequestWait{5000};
    static std::string applicationGroup();
    static std::string clientPortName();
    // Sends 102 with the path to the helper's port from a background queue and returns at once;
    // no helper listening is not an error.
    static void fileDownLoadSuccess(const std::string& path);
    // From every placeholder below the folder, at every depth (links are not followed); false
    // when the folder cannot be listed.
    static bool removeAllChildrenOpenWithAttribute(const std::optional<std::string>& folder);
};
