#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What happened to an item, as the event stream reports it.
enum KQFileEventCode : int32_t {
    kKQFileEventOther = 0,
    kKQFileEventRemoved = 1,
    kKQFileEventCreated = 2,
    kKQFileEventRenamed = 4,    // both paths are in the batch: orgPath -> destPath
    kKQFileEventMovedIn = 8,    // a rename whose other half is not in the batch
    kKQFileEventModified = 16,
    kKQFileEventMovedOut = 32,  // left the watched tree (or went to the Trash)
    kKQFileEventCloned = 64,    // orgPath copied by cloning to destPath
    kKQFileEventCopiedOut = 65, // understood by the watcher; the stream never makes it
    kKQFileEventRootChanged = 128,
};

// One translated file-system change.
class KQFileSystemEventObject {
public:
    KQFileSystemEventObject() = default;
    KQFileSystemEventObject(int32_t event, std::optional<std::string> orgPath, std::string destPath, bool isFolder)
        : isFolder_(isFolder), event_(event), orgPath_(std::move(orgPath)), destPath_(std::move(destPath)) {}

    bool isFolder() const { return isFolder_; }
    void setIsFolder(bool v) { isFolder_ = v; }
    bool isTemp() const { return isTemp_; }
    void setIsTemp(bool v) { isTemp_ = v; }
    int32_t event() const { return event_; }
    void setEvent(int32_t v) { event_ = v; }
    const std::optional<std::string>& orgPath() const { return orgPath_; }
    void setOrgPath(const std::optional<std::string>& v) { orgPath_ = v; }
    const std::string& destPath() const { return destPath_; }
    void setDestPath(const std::string& v) { destPath_ = v; }

    // "orgpath:<org>, destpath:<dest>, isfolder:<0|1>, event:<code>"
    std::string description() const;

private:
    bool isFolder_ = false;
    bool isTemp_ = false;
    int32_t event_ = 0;
    std::optional<std::string> orgPath_;
    std::string destPath_;
};
