#pragma once

#include <cstdint>

namespace platform::file_event {

// Bits of the flag word carried by every delivered event.
inline constexpr uint32_t kNone = 0x0;
inline constexpr uint32_t kMustScanSubdirs = 0x1;   // changes below the path were not followed: rescan it
inline constexpr uint32_t kUserDropped = 0x2;       // our side fell behind (queue overflow)
inline constexpr uint32_t kKernelDropped = 0x4;     // the kernel could not watch (watch or mark limit)
inline constexpr uint32_t kIdsWrapped = 0x8;        // never sent: ids are 64-bit
inline constexpr uint32_t kHistoryDone = 0x10;      // never sent: streams start at "now"
inline constexpr uint32_t kRootChanged = 0x20;      // a watched root was moved, deleted or came back
inline constexpr uint32_t kMount = 0x40;
inline constexpr uint32_t kUnmount = 0x80;
inline constexpr uint32_t kCreated = 0x100;
inline constexpr uint32_t kRemoved = 0x200;
inline constexpr uint32_t kInodeMetaModified = 0x400;  // mode, times, links, extended attributes
inline constexpr uint32_t kRenamed = 0x800;
inline constexpr uint32_t kModified = 0x1000;
inline constexpr uint32_t kOwnerChanged = 0x4000;
inline constexpr uint32_t kXattrModified = 0x8000;
inline constexpr uint32_t kIsFile = 0x10000;
inline constexpr uint32_t kIsDir = 0x20000;
inline constexpr uint32_t kIsSymlink = 0x40000;
inline constexpr uint32_t kCloned = 0x400000;       // never sent on Linux

inline constexpr uint32_t kItemTypeMask = kIsFile | kIsDir | kIsSymlink;
inline constexpr uint32_t kLossMask = kMustScanSubdirs | kUserDropped | kKernelDropped;

// Creation flags of a stream.
inline constexpr uint32_t kCreateNoDefer = 0x2;      // first event after a quiet period goes out at once
inline constexpr uint32_t kCreateWatchRoot = 0x4;    // report the loss (move, delete) of a root
inline constexpr uint32_t kCreateIgnoreSelf = 0x8;   // drop changes made by this process
inline constexpr uint32_t kCreateFileEvents = 0x10;  // one event per item; otherwise per folder
inline constexpr uint32_t kCreateKnownMask =
    kCreateNoDefer | kCreateWatchRoot | kCreateIgnoreSelf | kCreateFileEvents;

}  // namespace platform::file_event
