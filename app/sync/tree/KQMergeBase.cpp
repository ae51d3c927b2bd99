/*
 * Answers questions about a tree node by walking its weak parent links: its full path, its path
 * below the root and whether it is read-only. Nothing is cached, so a changed name, job or parent
 * shows in the next answer.
 */
#include "app/sync/tree/KQMergeBase.h"

#include <vector>

#include "app/localfs/shared/KQXattrNames.h"
#include "app/sync/tree/KQMergeFolder.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/text/Normalization.h"

uint16_t KQMergeBase::getFinderIconState() const {
    switch (shouldBeState) {
        case kKQStoreOnline: return 4;
        case kKQStoreCache: return 2;
        case kKQStoreLocal: return 1;
        default: return 0;
    }
}

std::optional<std::string> KQMergeBase::getFullPath(int32_t position) const {
    if (isRoot_) {
        const auto& own = position == kPositionLocal ? rootLocalPath_ : rootServerPath_;
        return own.value_or("");
    }
    std::vector<std::string> names{name_};
    auto node = parent();
    while (node && !node->isRoot()) {
        const auto& previous = node->orgName();
        // Only ancestors use the previous name; the node itself always gives name_. With root
        // "/r", folder "B" renamed from "A" and file "f", the result is "/r/A/f".
        bool renamedLocally = node->job == kKQSyncJobRenameLocal && previous && !previous->empty();
        names.push_back(renamedLocally ? *previous : node->name());
        node = node->parent();
    }
    if (!node) return std::nullopt;
    std::string path = node->getFullPath(position).value_or("");
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->empty()) continue;
        if (path.empty() || path.back() != '/') path += '/';
        path += *it;
    }
    return platform::Normalization::nfd(path);
}

bool KQMergeBase::isReadOnly() const {
    if (sharePropery_ && sharePropery_->memberShare().isRoot() && sharePropery_->memberShare().isReadOnly())
        return true;
    if (readOnly_) return true;
    auto up = parent();
    if (!up) return false;
    if (up->isReadOnly()) return true;
    // The recursion above has covered the higher folders, so one attribute read is left here. An
    // attribute with an empty value does not count.
    auto folder = up->getFullPath(kPositionLocal);
    if (!folder || folder->empty()) return false;
    auto value = platform::ExtendedAttributes::get(*folder, kq_xattr::kReadOnly, nullptr, platform::LinkMode::Follow);
    return value && !value->empty();
}

std::string KQMergeBase::getRelativePath() const {
    auto up = parent();
    if (!up || isRoot_) return "/";
    std::string above = up->getRelativePath();
    // The special case avoids a double slash: "/" and "a" give "/a", then "b" gives "/a/b".
    return above == "/" ? "/" + name_ : above + "/" + name_;
}
