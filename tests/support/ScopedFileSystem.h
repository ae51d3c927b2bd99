#pragma once

#include "platform/fs/FileSystem.h"

namespace plexo::test {

// Installs a file system for the process for the life of the object.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(platform::FileSystem& fs) : previous_(platform::FileSystem::setCurrent(&fs)) {}
    ~ScopedFileSystem() { platform::FileSystem::setCurrent(previous_); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    platform::FileSystem* previous_;
};

}  // namespace plexo::test
