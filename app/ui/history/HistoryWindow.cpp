/*
 * Connects the history window to the document controller: registers its class, opens it for a path
 * and hands it the node to show. registerHistoryWindow must run first, or no document can be made.
 */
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
    KQDocumentController::openDocumentWithType(KQFileHistoryDocument::kDocumentType, true);
    return setFileHistoryNode(std::move(node));
}

bool setFileHistoryNode(std::shared_ptr<KQMergeBase> node) {
    // Makes the document if none is open, but doesn't show it; after showFileHistory this finds
    // the window just opened.
    auto document = KQDocumentController::getDocumentByType(KQFileHistoryDocument::kDocumentType);
    auto owner = std::dynamic_pointer_cast<WindowDocument<KQFileHistoryDocument>>(document);
    // Also covers a missing document, since casting a null pointer gives null.
    if (!owner) return false;
    owner->window()->setNode(std::move(node));
    return true;
}
