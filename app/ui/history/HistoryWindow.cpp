#include "app/ui/history/HistoryWindow.h"

#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/ui/history/KQFileHistoryDocument.h"
#include "app/ui/items/WindowDocument.h"

void registerHistoryWindow() {
    KQDocumentController::registerDocumentClass(
        "KQFileHistoryDocument", [] { return std::make_shared<WindowDocument<KQFileHistoryDocument>>(); });
}

bool showFileHistory(const std::string& path) {
    auto node = KQTreeNodeManger::getTreeNodeWithPath(path);
    if (!node) return false;
    auto document = KQDocumentController::openDocumentWithType(KQFileHistoryDocument::kDocumentType, true);
    auto owner = std::dynamic_pointer_cast<WindowDocument<KQFileHistoryDocument>>(document);
    if (!owner) return false;
    owner->window()->setNode(node);
    return true;
}
