#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The process-wide sync controller.
class KQCoreSyncController {
public:
    static KQCoreSyncController& sharedInstance();

    // File-name extensions (without the dot) the administrator forbids to synchronise; none
    // while the list has not been loaded.
    std::optional<std::vector<std::string>> adminFilterList() const;
    void setAdminFilterList(const std::optional<std::vector<std::string>>& list);

private:
    KQCoreSyncController() = default;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> adminFilterList_;
};
