#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/fs/SparseFile.h"

// Result codes of placeholder creation: 0 made; a positive system error number when the first
// open failed for a reason other than EPERM; -1 any other failure; -2 something was already at
// the path and nothing was made.
inline constexpr int64_t kKQSparseFileCreated = 0;
inline constexpr int64_t kKQSparseFileFailed = -1;
inline constexpr int64_t kKQSparseFileAlreadyExists = -2;

// Makes a new file of the size without writing data, carrying the placeholder marker before it
// appears at the path (up to four opens; after EPERM the parent's read-only marker is cleared
// before the third and fourth). It never replaces or truncates an existing item: one already
// there answers its EEXIST. More attributes (name, value) and the modification time, when given,
// are set with the marker; an attribute named as the marker gives it its value.
int64_t createSparseFileUseFTruncate(const char* path, uint64_t size, const platform::SparseFile::Attributes& more = {},
                                     std::optional<double> modified = std::nullopt);

// One placeholder creation.
class KQCreateSparseFileTask {
public:
    // Completion of an asynchronous creation: true when it failed.
    using Invoke = std::function<void(bool)>;
    static std::shared_ptr<KQCreateSparseFileTask> taskWithPath(const std::string& path, uint64_t size,
                                                                Invoke invoke = nullptr);
    // Creates the placeholder unless something is already at the path (then -2 and nothing
    // changes); a read-only tree node makes the new file carry the read-only marker.
    int64_t excute();
    void deInitial();

    bool isAsync() const { return isAsync_; }
    void setIsAsync(bool v) { isAsync_ = v; }
    const std::string& path() const { return path_; }
    void setPath(const std::string& p) { path_ = p; }
    const Invoke& invoke() const { return invoke_; }
    void setInvoke(Invoke i) { invoke_ = std::move(i); }
    uint64_t size() const { return size_; }
    void setSize(uint64_t s) { size_ = s; }
    // Attributes the new file carries from the start, besides the marker.
    void setAttributes(platform::SparseFile::Attributes a) { attributes_ = std::move(a); }
    void setModified(std::optional<double> seconds) { modified_ = seconds; }
    // The read-only answer of the path's node when the caller already holds it (else the
    // node is looked up and asked).
    void setNodeReadOnly(std::optional<bool> readOnly) { nodeReadOnly_ = readOnly; }
    std::shared_ptr<platform::Queue> queue() const { return queue_.lock(); }
    void setQueue(const std::shared_ptr<platform::Queue>& q) { queue_ = q; }

private:
    bool isAsync_ = false;
    std::string path_;
    Invoke invoke_;
    uint64_t size_ = 0;
    platform::SparseFile::Attributes attributes_;
    std::optional<double> modified_;
    std::optional<bool> nodeReadOnly_;
    std::weak_ptr<platform::Queue> queue_;
};
