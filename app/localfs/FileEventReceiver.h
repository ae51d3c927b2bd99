#pragma once

#include <vector>

#include "app/localfs/KQFileSystemEventObject.h"

// Receiver of the translated batches of an event stream (the watcher).
class FileEventReceiver {
public:
    virtual ~FileEventReceiver() = default;
    virtual void notifyFolderChange(const std::vector<KQFileSystemEventObject>& events) = 0;
};
