/*
 * Decides whether a file operation may go ahead, from marks stored as extended attributes, the
 * acting process and the roots the caller passes in. authorizeOpen handles opens and
 * authorizeFileOperation handles unlink, clone, create and rename; both return allow or deny with
 * a short code naming the rule that matched. The rules are tried in order and the first match
 * wins, so moving one changes the outcome. Some rules also queue work with KQPlaceholderCleanup,
 * such as stripping a mark from the item at its new place. Folder contents are examined by a walk
 * with fixed bounds, so an answer does not wait on a huge tree.
 */
#include "sysext/KQAuthorisationPolicy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <deque>

#include "app/shared/core/SystemExtensionNames.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/fs/ExtendedAttributes.h"
#include "sysext/KQPlaceholderCleanup.h"
#include "sysext/SESystemLog.h"

namespace {
using platform::es::EventType;
using platform::es::Message;

const char* const kSpecialRootFolders[] = {"Shared folder.localized", "Group Folder.localized",
                                           "Shared Drive.localized"};

bool hasAttribute(const std::string& path, const char* name) {
    auto value = platform::ExtendedAttributes::get(path, name);
    // An attribute that is present but empty counts as not set, the same rule as in
    // fdHasAttribute.
    return value && !value->empty();
}

bool fdHasAttribute(int fd, const char* name) {
    std::string system = platform::ExtendedAttributes::systemName(name);
    // Size 0 asks for the value's length only. A missing attribute gives -1 and an empty one 0,
    // and both fail the test below.
    ssize_t size = ::fgetxattr(fd, system.c_str(), nullptr, 0);
    return size >= 1;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (name.empty()) return dir;
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string parentOf(const std::string& path) {
    // "/x/a" gives "/x", "/a" gives "/", and a name without a slash gives "".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> components(const std::string& path) {
    // Empty pieces are dropped: "/a//b/" gives "a" and "b".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A folder is the top of a mount when its device differs from its parent's. "/" has no parent to
// compare with and is accepted outright; a folder that cannot be examined is not a mount top.
bool isMountTop(const std::string& folder) {
    if (folder == "/") return true;
    struct stat own{}, parent{};
    if (::lstat(folder.c_str(), &own) != 0 || ::lstat(parentOf(folder).c_str(), &parent) != 0) return false;
    return own.st_dev != parent.st_dev;
}

// The top of the Trash the path lies in (the folder holding files/ and info/), or "".
std::string trashTop(const std::string& path, const std::string& userHome) {
    if (!userHome.empty()) {
        std::string home = joinPath(userHome, ".local/share/Trash");
        if (KQAuthorisationPolicy::isUnder(path, home)) return home;
    }
    // Outside the home Trash, a mounted volume has its own at its top, in two forms. With a volume
    // at /media/disk, "/media/disk/.Trash-1000/files/a" gives "/media/disk/.Trash-1000", and
    // "/media/disk/.Trash/1000/files/a" gives "/media/disk/.Trash/1000". The same names deeper
    // inside a volume are ordinary folders, which is why isMountTop is asked.
    auto parts = components(path);
    std::string prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string here = prefix.empty() ? "/" : prefix;
        const auto& part = parts[i];
        if (part.rfind(".Trash-", 0) == 0 && isDigits(part.substr(7)) && isMountTop(here))
            return joinPath(here, part);
        if (part == ".Trash" && i + 1 < parts.size() && isDigits(parts[i + 1]) && isMountTop(here))
            return joinPath(joinPath(here, part), parts[i + 1]);
        prefix += "/" + part;
    }
    return std::string();
}

// Bounded walk: visit answers true to stop with a hit; a walk past its bounds counts as a hit.
template <typename Visit>
bool walk(const std::string& root, Visit visit) {
    // Goes breadth first through a queue. The root itself is not passed to visit, so a caller that
    // cares about it checks it beforehand. Both callers lead to a denial on a hit, so running out
    // of entries, time or depth errs towards denying.
    auto started = std::chrono::steady_clock::now();
    std::deque<std::pair<std::string, int>> folders{{root, 0}};
    size_t entries = 0;
    while (!folders.empty()) {
        auto [folder, depth] = folders.front();
        folders.pop_front();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;  // unreadable: empty
        while (auto* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (++entries > KQAuthorisationPolicy::kMaxEntries ||
                std::chrono::steady_clock::now() - started > KQAuthorisationPolicy::kMaxWalkTime) {
                ::closedir(dir);
                return true;
            }
            std::string child = joinPath(folder, name);
            struct stat st{};
            // Entries that have vanished are skipped, and so are symbolic links; following them
            // could leave the tree or go round in circles.
            if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
            int verdict = visit(child, st);  // 1 hit, 0 go on, 2 descend
            if (verdict == 1) {
                ::closedir(dir);
                return true;
            }
            // Descending applies to folders only, so a visitor may answer 2 for a file and the
            // walk just goes on.
            if (verdict == 2 && S_ISDIR(st.st_mode)) {
                if (depth + 1 > KQAuthorisationPolicy::kMaxDepth) {
                    ::closedir(dir);
                    return true;
                }
                folders.emplace_back(child, depth + 1);
            }
        }
        ::closedir(dir);
    }
    return false;
}

void warn(const std::string& text) { SESystemLog::writeWarning(text); }
}  // namespace

const std::set<std::string>& KQAuthorisationPolicy::blackList() {
    // Never freed, so the reference stays valid even while the process is exiting.
    static const auto* list = new std::set<std::string>{
        "com.apple.FileProvider.ArchiveService", "com.apple.desktopservices.ArchiveService", "com.apple.Safari",
        "com.apple.WebKit.Networking", "com.apple.TextEdit", "com.apple.dt.Xcode", "com.apple.QuickTimePlayerX",
        "com.apple.Preview", "com.apple.Photos", "com.apple.Music", "com.apple.iBooksX"};
    return *list;
}

bool KQAuthorisationPolicy::isPlaceholderFile(const std::string& path) {
    return hasAttribute(path, kq_xattr::kPlaceholder);
}

bool KQAuthorisationPolicy::isPlaceholderFolder(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a link to a flagged folder is not itself a placeholder
    // folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return KQFileExtraTool::getSparsefileFlagForFolder(path);
}

bool KQAuthorisationPolicy::isReadOnlyItem(const std::string& path) { return hasAttribute(path, kq_xattr::kReadOnly); }
bool KQAuthorisationPolicy::isMalwareItem(const std::string& path) { return hasAttribute(path, kq_xattr::kMalware); }

bool KQAuthorisationPolicy::containsReadOnlyItem(const std::string& path) {
    if (isReadOnlyItem(path)) return true;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Looks at the contents whatever the folders in between are marked as, unlike
    // containsPlaceholder.
    return walk(path, [](const std::string& child, const struct stat&) { return isReadOnlyItem(child) ? 1 : 2; });
}

bool KQAuthorisationPolicy::containsPlaceholder(const std::string& folder) {
    return walk(folder, [](const std::string& child, const struct stat& st) {
        if (S_ISREG(st.st_mode)) return isPlaceholderFile(child) ? 1 : 0;
        // Only flagged folders are entered: a folder without the flag is passed over with all that
        // lies below it.
        if (S_ISDIR(st.st_mode)) return isPlaceholderFolder(child) ? 2 : 0;
        return 0;
    });
}

bool KQAuthorisationPolicy::isUnder(const std::string& path, const std::string& prefix) {
    std::string p = prefix;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || path.size() < p.size() || path.compare(0, p.size(), p) != 0) return false;
    // The character after the prefix must be a slash, or "/data/rootfile" would count as lying
    // under "/data/root". The folder itself counts as under itself, and an empty prefix matches
    // nothing.
    return path.size() == p.size() || p == "/" || path[p.size()] == '/';
}

bool KQAuthorisationPolicy::isUnderRootPath(const std::string& path, const KQGuardRoots& roots) {
    for (const auto& root : roots.rootPaths)
        if (isUnder(path, root)) return true;
    return false;
}

// True for the store folder or one of its special folders, not for what lies below them: with the
// store "/s", "/s" and "/s/Shared Drive.localized" match and "/s/docs" does not. Asked about a
// destination folder, it tells whether the item would land directly at the top level.
bool KQAuthorisationPolicy::isInRootFolder(const std::string& path, const KQGuardRoots& roots) {
    for (const auto& root : roots.storePaths) {
        if (path == root) return true;
        for (const char* special : kSpecialRootFolders)
            if (path == joinPath(root, special)) return true;
    }
    return false;
}

bool KQAuthorisationPolicy::isInTrash(const std::string& path, const std::string& userHome) {
    return !trashTop(path, userHome).empty();
}

bool KQAuthorisationPolicy::isTrashFilesFolder(const std::string& path, const std::string& userHome) {
    // Only the files folder itself matches, so a move into a folder already in the Trash is not
    // covered; isInTrash is the wider test.
    auto top = trashTop(path, userHome);
    return !top.empty() && path == joinPath(top, "files");
}

bool KQAuthorisationPolicy::isApplication(const platform::es::ProcessFacts& process) {
    return process.signingId && *process.signingId == sysext_names::kDriveBundleId;
}

// A quick test by descriptor: with neither mark, authorizeOpen would allow the open as O1 whatever
// the process or access mode. A mark added to authorizeOpen has to be added here too.
bool KQAuthorisationPolicy::openNeedsDecision(int fd) {
    return fdHasAttribute(fd, kq_xattr::kPlaceholder) || fdHasAttribute(fd, kq_xattr::kReadOnly);
}

KQAuthorisationPolicy::Decision KQAuthorisationPolicy::authorizeOpen(const Message& message) {
    // The descriptor is preferred because it refers to the file being opened even if the path is
    // renamed meanwhile; the path is read only when there is none.
    bool placeholder = message.fd >= 0 ? fdHasAttribute(message.fd, kq_xattr::kPlaceholder)
                                       : isPlaceholderFile(message.path);
    const auto& process = message.process;
    if (!placeholder) {
        // A read-only item keeps its content: only the application may open it for writing.
        if (message.access == platform::es::AccessMode::Write && !isApplication(process)) {
            bool readOnly = message.fd >= 0 ? fdHasAttribute(message.fd, kq_xattr::kReadOnly)
                                            : isReadOnlyItem(message.path);
            if (readOnly) {
                warn("deny write open of read only file: " + message.path);
                return {false, "O0"};
            }
        }
        return {true, "O1"};
    }
    // The file is a placeholder from here on. Platform binaries are settled before the application
    // test, by the list alone; one without a signing id is looked up as "", which is not listed,
    // and is allowed. Of the remaining processes only the application gets through.
    if (process.isPlatformBinary) {
        bool listed = blackList().count(process.signingId.value_or(""));
        return {!listed, listed ? "O2" : "O3"};
    }
    if (isApplication(process)) return {true, "O4"};
    return {false, "O5"};
}

KQAuthorisationPolicy::Decision KQAuthorisationPolicy::authorizeFileOperation(const Message& message,
                                                                                const KQGuardRoots& roots) {
    const std::string sid = message.process.signingId.value_or("");
    // The same rules serve two moments. Before the operation the item is at S; in a Notify message
    // a rename is already done and the marks have to be read at the target. With S "/r/a/x", D
    // "/r/b" and N "y", item is "/r/a/x" before and "/r/b/y" after.
    const bool after = message.action == platform::es::ActionType::Notify;
    const std::string& S = message.path;
    const std::string& D = message.destination;
    const std::string& N = message.newName;
    const std::string target = joinPath(D, N);
    // After the fact the item is already at its new place.
    const std::string item = after && message.event != EventType::AuthUnlink ? target : S;

    // Deletion is allowed in any case; this branch only decides what is logged. Without store
    // paths, what lies under /home counts as stored. Names starting with a dot and "Icon\r" are
    // left out of the log.
    if (message.event == EventType::AuthUnlink) {
        bool stored = false;
        for (const auto& root : roots.storePaths) stored = stored || isUnder(S, root);
        if (roots.storePaths.empty()) stored = isUnder(S, "/home");
        auto name = lastComponent(S);
        if (stored && !(name.rfind(".", 0) == 0) && name != "Icon\r")
            SESystemLog::writeContent("delete path: " + S + ", progress id: " + sid);
        return {true, "U1"};
    }

    auto& cleanup = KQPlaceholderCleanup::shared();
    // The application is allowed everything from here on. Its moves into the Trash are still
    // watched, because a placeholder trashed by it needs the cleanup queued below.
    if (isApplication(message.process)) {
        if (message.event == EventType::AuthRename) {
            bool placeholder = isPlaceholderFile(item);
            if (placeholder && isInTrash(D, roots.userHome)) {
                cleanup.removeTrash(S, target, KQPlaceholderCleanup::kSparse, sid);
                return {true, "M1"};
            }
            if (!placeholder && isPlaceholderFolder(item) && isTrashFilesFolder(D, roots.userHome)) {
                cleanup.eraseLater(target);
                return {true, "M2"};
            }
        }
        return {true, "M3"};
    }

    if (message.event == EventType::AuthClone) {
        if (isReadOnlyItem(D)) {
            warn("clone to dir denied: " + D);
            return {false, "C1"};
        }
        // The tests narrow step by step: some root must exist, the source must lie under one, then
        // the destination, and that destination must not be the top level. A placeholder may thus
        // be copied only between places inside the roots.
        if (isPlaceholderFile(S)) {
            if (roots.rootPaths.empty()) {
                warn("deny copy sparse file when logout: " + S);
                return {false, "C2"};
            }
            if (!isUnderRootPath(S, roots)) {
                warn("deny copy sparse file(not in monitor folder): " + S);
                return {false, "C3"};
            }
            if (!isUnderRootPath(D, roots)) {
                warn("deny copy sparse file outside monitor folder:\nfrom: " + S + "\nto: " + D);
                cleanup.removeFolderFlagLater(D);
                return {false, "C4"};
            }
            if (isInRootFolder(D, roots)) {
                warn("copy sparse file to root folder denied:\nfrom: " + S + "\nto: " + D);
                return {false, "C5"};
            }
        }
        if (isReadOnlyItem(S)) {
            // Copying a read-only item is allowed, but the copy is not meant to keep the mark, so
            // its removal is queued for the target.
            cleanup.removeReadOnlyAttr(target, 1);
            return {true, "C6"};
        }
        return {true, "C7"};
    }

    if (message.event == EventType::AuthCreate) {
        if (isReadOnlyItem(D)) {
            warn("create at path denied: " + D + "/" + N);
            return {false, "K1"};
        }
        if (!isUnderRootPath(D, roots)) {
            cleanup.removeReadOnlyAttr(target, 1);
            return {true, "K2"};
        }
        return {true, "K3"};
    }

    if (message.event != EventType::AuthRename) return {true, "X"};

    const bool sameFolder = D == parentOf(S);
    const bool toTrash = isInTrash(D, roots.userHome);
    // Comes before the other rename rules: a malware item may go to the Trash and nowhere else.
    // Even a new name within its own folder is denied.
    if (isMalwareItem(item)) {
        if (toTrash) {
            cleanup.removeTrash(S, target, KQPlaceholderCleanup::kMalware, sid);
            return {true, "R1a"};
        }
        warn("move malware file outside denied:\nfrom:" + S + "\nto:" + D);
        return {false, "R1b"};
    }
    // Only the first store path is considered, and not that folder itself. containsReadOnlyItem
    // stands last in the condition because it may walk the whole item; a walk past its bounds also
    // ends in R2.
    if (!roots.storePaths.empty()) {
        const auto& first = roots.storePaths.front();
        if (isUnder(S, first) && S != first && containsReadOnlyItem(item)) {
            warn("move read only file denied: " + S + "\ndest: " + D);
            return {false, "R2"};
        }
    }
    // Renaming within a read-only folder passes this rule, as nothing is added to the folder.
    if (!sameFolder && isReadOnlyItem(D)) {
        warn("move to read only dir denied: " + D);
        return {false, "R3"};
    }
    const bool sUnder = isUnderRootPath(S, roots);
    const bool dUnder = isUnderRootPath(D, roots);
    // With the root "/r", moving the placeholder "/r/a/x" to "/r/b" is allowed as R4c unless
    // "/r/b" is a top-level folder, and moving it to "/tmp" is denied as R4d. If the source lies
    // outside the roots the move is denied while any root exists; without roots only a new name in
    // the same folder is allowed. The Trash comes first, so it stays reachable from everywhere.
    if (isPlaceholderFile(item)) {
        if (toTrash) {
            cleanup.removeTrash(S, target, KQPlaceholderCleanup::kSparse, sid);
            return {true, "R4a"};
        }
        if (sUnder && dUnder) {
            if (isInRootFolder(D, roots)) {
                warn("move sparse file to root folder denied:\nfrom: " + S + "\nto: " + D);
                return {false, "R4b"};
            }
            return {true, "R4c"};
        }
        if (sUnder) {
            warn("move sparse file outside denied:\nfrom:" + S + "\nto:" + D);
            return {false, "R4d"};
        }
        if (!roots.rootPaths.empty()) {
            warn("deny rename file:\nfrom:" + S + "\nto: " + D);
            return {false, "R4e"};
        }
        if (sameFolder) return {true, "R4f"};
        warn("deny rename file:\nfrom:" + S + "\nto: " + D);
        return {false, "R4g"};
    }
    if (isPlaceholderFolder(item)) {
        if (isTrashFilesFolder(D, roots.userHome)) {
            SESystemLog::writeContent("trash folder: " + S + ", progress id: " + sid);
            cleanup.eraseOnceLater(target);
            return {true, "R5a"};
        }
        for (const auto& root : roots.rootPaths)
            if (S == root) {
                warn("move root folder denied");
                return {false, "R5b"};
            }
        // Folders directly at the top level stay where they are, and keep their names too, since
        // this does not look at the destination. Only the Trash rule above comes before it.
        if (isInRootFolder(parentOf(S), roots)) {
            warn("move sub-root folder denied:\nfrom:" + S + "\nto:" + D);
            return {false, "R5c"};
        }
        if (sUnder && dUnder) {
            // The cheap path test comes first, so the folder is walked only when it would land at
            // the top level. A folder without placeholders may go there.
            if (isInRootFolder(D, roots) && containsPlaceholder(item)) {
                SESystemLog::writeContent("deny move sparse folder: " + S);
                return {false, "R5d"};
            }
            return {true, "R5e"};
        }
        // Leaving the roots is allowed for a flagged folder only if the walk finds no placeholder
        // in it; one too large to check within the bounds is denied.
        if (sUnder) {
            if (containsPlaceholder(item)) {
                warn("move folder out deny: \nfrom: " + S + "\nto: " + D);
                return {false, "R5f"};
            }
            return {true, "R5g"};
        }
        if (roots.rootPaths.empty() && sameFolder) {
            if (isInRootFolder(D, roots)) {
                warn("deny rename root: " + D);
                return {false, "R5h"};
            }
            return {true, "R5i"};
        }
        if (containsPlaceholder(item)) {
            warn("deny rename folder: \nfrom: " + S + "\nto: " + D);
            return {false, "R5j"};
        }
        return {true, "R5k"};
    }
    // Items without any of these marks may be renamed or moved freely.
    return {true, "R6"};
}
