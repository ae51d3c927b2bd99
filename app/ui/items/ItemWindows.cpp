/*
 * Connects the item windows to the rest of the application: two are registered as factories by
 * class name, the share-link window is created directly.
 */
#include "app/ui/items/ItemWindows.h"

#include "app/ui/items/KQFailedItemsDocument.h"
#include "app/ui/items/KQNoPermissionDocument.h"
#include "app/ui/items/KQShareLinkController.h"
#include "app/ui/items/WindowDocument.h"

#include <QPointer>

void registerItemWindows() {
    KQDocumentController::registerDocumentClass(
        "KQNoPermissionDocument", [] { return std::make_shared<WindowDocument<KQNoPermissionDocument>>(); });
    KQDocumentController::registerDocumentClass(
        "KQFailedItemsDocument", [] { return std::make_shared<WindowDocument<KQFailedItemsDocument>>(); });
}

void showShareLinkWindow(const platform::Value::Dictionary& answer, const std::string& path, bool isManageLink) {
    // Becomes null by itself when the closed window is deleted.
    static QPointer<KQShareLinkController> shown;
    if (shown) shown->close();
    auto* window = new KQShareLinkController();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setPath(path);
    window->setIsManageLink(isManageLink);
    window->setResult(answer);
    // Comes after the setters, because it reads the path, the flag and the answer.
    window->windowDidLoad();
    window->show();
    window->raise();
    window->activateWindow();
    shown = window;
}
