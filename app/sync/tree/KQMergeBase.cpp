#include "app/sync/tree/KQMergeBase.h"

#include <vector>

#include "app/sync/tree/KQMergeFolder.h"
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
