#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Queue;
}

// The tidying up after an operation the guard let through: placeholders and malware items that
// reached a Trash are deleted, folders of placeholders put in a Trash lose their placeholders,
// copies of read-only items lose the read-only mark, and a folder a refused placeholder copy
// was meant for loses its placeholder-folder flag. Everything runs later on one serial queue,
// never through a symbolic link.
class KQPlaceholderCleanup {
public:
    struct Delays {
        std::chrono::milliseconds trash{150};
        std::chrono::milliseconds erase{1000};
        std::chrono::milliseconds eraseRetry{1000};
        // removeReadOnlyAttr tries attempt * this after the previous try.
        std::chrono::milliseconds readOnlyStep{1000};
        std::chrono::milliseconds folderFlag{100};
    };
    static constexpr int kEraseAttempts = 3;     // attempts 0, 1, 2
    static constexpr int kReadOnlyAttempts = 5;  // attempts 1 to 5
    static constexpr const char* kSparse = "Sparse";
    static constexpr const char* kMalware = "Malware";

    static KQPlaceholderCleanup& shared();
    void setDelays(const Delays& delays);
    Delays delays() const;

    // The item that a rename put at target goes 0.15 s later (kind "Sparse" or "Malware").
    void removeTrash(const std::string& source, const std::string& target, const std::string& kind,
                     const std::string& sid);
    // Erase of a folder that the application put in a Trash.
    void eraseLater(const std::string& target);
    // Erase of a folder another program put in a Trash, once per target in a row.
    void eraseOnceLater(const std::string& target);
    void eraseSparseFile(const std::string& folder, int attempt);
    void removeReadOnlyAttr(const std::string& path, int attempt = 1);
    void removeFolderFlagLater(const std::string& folder);

    std::shared_ptr<platform::Queue> queue() const { return queue_; }

private:
    KQPlaceholderCleanup();
    void later(std::chrono::milliseconds delay, std::function<void()> block);
    std::shared_ptr<platform::Queue> queue_;
    mutable std::mutex mutex_;
    Delays delays_;
    std::optional<std::string> lastRenamePath_;  // used only on queue_
};
