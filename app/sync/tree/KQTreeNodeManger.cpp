#include "app/sync/tree/KQTreeNodeManger.h"

namespace {
std::mutex gMutex;
std::string gRootPath;
std::shared_ptr<KQMergeFolder> gRoot;
}  // namespace

void KQTreeNodeManger::setCurrentTree(const std::string& rootPath, const std::shared_ptr<KQMergeFolder>& root) {
    std::lock_guard lock(gMutex);
    gRootPath = rootPath;
    while (gRootPath.size() > 1 && gRootPath.back() == '/') gRootPath.pop_back();
    gRoot = root;
}

std::shared_ptr<KQMergeBase> KQTreeNodeManger::getTreeNodeWithPath(const std::string& path) {
    std::shared_ptr<KQMergeFolder> root;
    std::string rootPath;
    {
        std::lock_guard lock(gMutex);
        root = gRoot;
        rootPath = gRootPath;
    }
    if (!root) return nullptr;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == rootPath) return root;
    if (p.compare(0, rootPath.size() + 1, rootPath + "/") != 0) return nullptr;
    std::shared_ptr<KQMergeBase> node = root;
    size_t pos = rootPath.size() + 1;
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        std::string name = p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
        if (!folder) return nullptr;
        node = folder->child(name);
        if (!node) return nullptr;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return node;
}

std::shared_ptr<KQMergeBase> KQTreeNodeManger::getTreeNodeWithPath(const std::string& path, bool isDirectory) {
    auto node = getTreeNodeWithPath(path);
    if (node && isDirectory && !node->isDir()) return nullptr;
    return node;
}

std::string KQTreeNodeManger::currentRootPath() {
    std::lock_guard lock(gMutex);
    return gRoot ? gRootPath : std::string();
}
