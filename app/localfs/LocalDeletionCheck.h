#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Tells a local deletion of a synced item from a sync root that is gone: a root deleted,
// replaced, emptied in one go or unmounted must never turn into deletions on the server.
// The identity (device and file number) of the sync root is taken when watching starts.
class LocalDeletionCheck {
public:
    struct RootIdentity {
        std::string path;
        uint64_t device = 0;
        uint64_t fileNumber = 0;
        bool valid = false;
    };

    // What a read of a local item says. Only "not there" (ENOENT, ENOTDIR) that a second look
    // through the parent folder confirms (the folder at its path, read and searched, without the
    // name) is an absence; any other failure leaves the item unknown.
    enum class Presence { Present, Absent, Unknown };
    static Presence presenceOf(const std::string& path, int* error = nullptr);
    // Whether err, from a read of an item, may mean the item is not there.
    static bool isNotThere(int err);
    // One look: whether the item's facts fail with anything but "not there" (err gets the errno).
    static bool cannotRead(const std::string& path, int* err = nullptr);

    // The sync root folder as it is now (not valid when it is missing or not a folder).
    static RootIdentity identityOf(const std::string& root);
    // Whether the sync root recorded in `root` is still that same folder.
    static bool isRootIntact(const RootIdentity& root);
    // Whether the deletion of `path` may go on to the server: the sync root is the one recorded,
    // the item is confirmed missing (presenceOf), and its parent folder still exists. A missing parent means the
    // whole branch went: its top folder's own deletion stands for it (a root folder's never does).
    // With the item's kind, only an item of that kind at the path counts as back: a folder
    // replaced by a file (or the reverse) is still a deleted folder.
    static bool mayDelete(const RootIdentity& root, const std::string& path,
                          std::optional<bool> isFolder = std::nullopt);
    // The folder holding path ("/" for an item at the top, "" for a bare name).
    static std::string parentOf(const std::string& path);
};
