#include "app/sync/tree/TreeManagerLookup.h"

#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreeNodeLookup.h"

void installTreeManagerLookup() {
    TreeNodeLookup::set([](const std::string& path, std::optional<bool> isDirectory) {
        return isDirectory ? KQTreeNodeManger::getTreeNodeWithPath(path, *isDirectory)
                           : KQTreeNodeManger::getTreeNodeWithPath(path);
    });
}
