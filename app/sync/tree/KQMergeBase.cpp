#include "app/sync/tree/KQMergeBase.h"

#include "app/localfs/shared/KQXattrNames.h"
#include "app/sync/tree/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "platform/fs/ExtendedAttributes.h"

bool KQMergeBase::isReadOnly() const {
    if (sharePropery_ && sharePropery_->memberShare().isRoot() && sharePropery_->memberShare().isReadOnly())
        return true;
    if (readOnly_) return true;
    auto up = parent();
    if (!up) return false;
    if (up->isReadOnly()) return true;
    auto value = platform::ExtendedAttributes::get(up->getFullPath(1), kq_xattr::kReadOnly, nullptr,
                                                   platform::LinkMode::Follow);
    return value && !value->empty();
}

std::string KQMergeBase::getRelativePath() const {
    auto up = parent();
    if (!up) return "/";
    std::string above = up->getRelativePath();
    return above == "/" ? "/" + name_ : above + "/" + name_;
}

std::string KQMergeBase::getFullPath(int32_t position) const {
    std::string relative = getRelativePath();
    if (position != 1) return relative;
    std::string root = KQTreeNodeManger::currentRootPath();
    return relative == "/" ? root : root + relative;
}
