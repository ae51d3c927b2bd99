#include "app/ui/items/ItemWindows.h"

#include "app/ui/items/KQFailedItemsDocument.h"
#include "app/ui/items/KQNoPermissionDocument.h"
#include "app/ui/items/WindowDocument.h"

void registerItemWindows() {
    KQDocumentController::registerDocumentClass(
        "KQNoPermissionDocument", [] { return std::make_shared<WindowDocument<KQNoPermissionDocument>>(); });
    KQDocumentController::registerDocumentClass(
        "KQFailedItemsDocument", [] { return std::make_shared<WindowDocument<KQFailedItemsDocument>>(); });
}
