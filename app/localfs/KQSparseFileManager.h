#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/localfs/KQCreateSparseFileTask.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

// Flags of operateSparseFileWith: 4 wins over 1 and 1 over 2; 8 wins over 16.
enum SparseFileOperation : uint32_t {
    kKQSparseFileOperationCreate = 1,
    kKQSparseFileOperationFree = 2,
    kKQSparseFileOperationUpdate = 4,
    kKQSparseFileOperationSetOpenWith = 8,
    kKQSparseFileOperationRemoveOpenWith = 16,
};

// Placeholders: files of the server size that hold no data and carry the placeholder type.
class KQSparseFileManager {
public:
    static KQSparseFileManager& sharedInstance();
    void setup();

    static bool operateSparseFileWith(uint32_t flags, const std::string& path, uint64_t size);
    // Creates a placeholder and marks it; an item already at the path is left alone (never
    // marked) and answers kKQSparseFileAlreadyExists. More attributes and the modification time
    // (when given) are set before it appears. nodeReadOnly: the read-only answer of the path's
    // node when the caller holds it.
    static int64_t createSparseFileWith(const std::string& path, uint64_t size,
                                        const platform::SparseFile::Attributes& more = {},
                                        std::optional<double> modified = std::nullopt,
                                        std::optional<bool> nodeReadOnly = std::nullopt);
    // Replaces what is at the path by a new placeholder; -1 when it cannot be removed.
    static int64_t updateSparseFileWith(const std::string& path, uint64_t size);
    static std::optional<platform::Error> removeFileIfExistWith(const std::string& path);
    // Replaces a downloaded file by a placeholder of its own size.
    static bool fileFreeSpaceWith(const std::string& path);
    // Creates on the shared queue; the completion is told whether the creation failed (true
    // for any code but 0).
    static void asyncCreateSparseFileWith(const std::string& path, uint64_t size, KQCreateSparseFileTask::Invoke invoke);
    void enqueueTask(const std::shared_ptr<KQCreateSparseFileTask>& task);

    static bool isSparseFile(const std::string& path);
    static bool setFile(const std::string& path, int32_t type);
    static int32_t getTypeOfFile(const std::string& path);
    // Whether the path is a placeholder.
    static bool isPlaceholder(const std::string& path);

    std::shared_ptr<platform::Queue> cQueue() const { return cQueue_; }

private:
    KQSparseFileManager() = default;
    std::shared_ptr<platform::Queue> cQueue_;
    std::vector<std::shared_ptr<KQCreateSparseFileTask>> tasks_;
};
