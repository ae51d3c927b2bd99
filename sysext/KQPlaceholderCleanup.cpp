/*
 * Tidies up placeholder items after file operations, with delays, on one queue. Each public
 * request schedules a block through later, which carries the current log owner along, and the
 * block looks at the disk again when it runs, since the item may have moved or gone meanwhile.
 * Deleting is tried first; where it fails, the placeholder attributes are stripped instead. Folder
 * erasing and read-only removal reschedule themselves until the item is found or their attempts
 * run out.
 */
#include "sysext/KQPlaceholderCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/ExtendedAttributes.h"
#include "sysext/KQAuthorisationPolicy.h"
#include "sysext/SESystemLog.h"

namespace {
void stripPlaceholderAttributes(const std::string& path) {
    platform::ExtendedAttributes::remove(path, kq_xattr::kPlaceholder);
    platform::ExtendedAttributes::remove(path, kq_xattr::kOpenWith);
}

// Deletes a file, a link or an empty folder; never what a link points at.
bool removeItem(const std::string& path, std::string* error) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // rmdir refuses a folder that still has entries, so its contents are never deleted along with
    // it.
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0) *error = std::strerror(errno);
    return rc == 0;
}

bool isRealFolder(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void KQPlaceholderCleanup::later(std::chrono::milliseconds delay, std::function<void()> block) {
    // The entries of the work go to the log of the user the decision was for.
    queue_->after(delay, [owner = SESystemLog::currentOwner(), block = std::move(block)] {
        SESystemLog::Scope scope(owner);
        block();
    });
}

KQPlaceholderCleanup& KQPlaceholderCleanup::shared() {
    // Never destroyed, so delayed blocks that hold this stay valid during process exit.
    static auto* cleanup = new KQPlaceholderCleanup();  // lives until the process ends
    return *cleanup;
}

KQPlaceholderCleanup::KQPlaceholderCleanup() : queue_(platform::Queue::create("guard clean-up")) {}

void KQPlaceholderCleanup::setDelays(const Delays& delays) {
    std::lock_guard lock(mutex_);
    delays_ = delays;
}

KQPlaceholderCleanup::Delays KQPlaceholderCleanup::delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
}

void KQPlaceholderCleanup::removeTrash(const std::string& source, const std::string& target,
                                       const std::string& kind, const std::string& sid) {
    writeSystemLogEntry("trash file: " + source + ", progress id: " + sid);
    // The block holds copies of target and kind, as the caller's strings may be gone after the
    // delay.
    later(delays().trash, [target, kind] {
        writeSystemLogEntry("remove " + kind + " file:" + target);
        std::string error;
        if (!removeItem(target, &error)) {
            writeSystemLogEntry("remove " + kind + " file failed: " + error);
            stripPlaceholderAttributes(target);
        }
    });
}

void KQPlaceholderCleanup::eraseLater(const std::string& target) {
    later(delays().erase, [this, target] { eraseSparseFile(target, 0); });
}

void KQPlaceholderCleanup::eraseOnceLater(const std::string& target) {
    later(delays().erase, [this, target] {
        // Checked when the block runs, and only the latest path is remembered: requests for A, A,
        // B, A erase A, skip the second, then erase B and A again.
        if (lastRenamePath_ && *lastRenamePath_ == target) return;
        lastRenamePath_ = target;
        eraseSparseFile(target, 0);
        writeSystemLogEntry("eraseSparseFile in: " + target);
    });
}

void KQPlaceholderCleanup::eraseSparseFile(const std::string& folder, int attempt) {
    if (attempt >= kEraseAttempts) return;
    // The folder may not have arrived yet, so a missing one uses up an attempt and is looked for
    // again after eraseRetry. A link to a folder counts as missing.
    if (!isRealFolder(folder)) {
        later(delays().eraseRetry, [this, folder, attempt] { eraseSparseFile(folder, attempt + 1); });
        return;
    }
    KQFileExtraTool::removeSparsefileFlagForFolder(folder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;  // unreadable: treated as empty
    // Names are gathered and the handle closed before anything is deleted, so removals don't
    // disturb the listing and recursion keeps no folders open.
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        std::string child = folder + "/" + name;
        struct stat st{};
        if (::lstat(child.c_str(), &st) != 0) continue;
        // Ordinary files and links are left alone; only regular files marked as placeholders go.
        if (S_ISREG(st.st_mode) && KQAuthorisationPolicy::isPlaceholderFile(child)) {
            if (::unlink(child.c_str()) != 0) {
                writeSystemLogEntry("remove sparse file failed: " + child);
                stripPlaceholderAttributes(child);
            }
        } else if (S_ISDIR(st.st_mode) && KQAuthorisationPolicy::isPlaceholderFolder(child)) {
            // Subfolders are emptied of placeholders but not removed themselves. The attempt count
            // is passed on unchanged, so depth doesn't use up retries.
            eraseSparseFile(child, attempt);
        }
    }
}

void KQPlaceholderCleanup::removeReadOnlyAttr(const std::string& path, int attempt) {
    if (attempt > kReadOnlyAttempts) return;
    // The wait grows with each try: starting at attempt 1, the tries come 1, 3 and 6 steps after
    // the request. The chain ends at the first read-only item found, or once attempt exceeds
    // kReadOnlyAttempts.
    later(delays().readOnlyStep * attempt, [this, path, attempt] {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && KQAuthorisationPolicy::isReadOnlyItem(path)) {
            writeSystemLogEntry("removeReadOnlyAttr: " + path + ", retry times: " + std::to_string(attempt));
            platform::ExtendedAttributes::remove(path, kq_xattr::kReadOnly);
            return;
        }
        removeReadOnlyAttr(path, attempt + 1);
    });
}

void KQPlaceholderCleanup::removeFolderFlagLater(const std::string& folder) {
    later(delays().folderFlag, [folder] {
        if (isRealFolder(folder)) KQFileExtraTool::removeSparsefileFlagForFolder(folder);
    });
}
