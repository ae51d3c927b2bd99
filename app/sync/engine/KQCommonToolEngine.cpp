/*
 * Tests a name, ignoring its case, against the administrator's forbidden extensions.
 */
#include "app/sync/engine/KQCommonToolEngine.h"

#include "app/sync/engine/KQCoreSyncController.h"
#include "platform/text/CaseMapping.h"

bool KQCommonToolEngine::isFileForbidByServer(const std::string& pathOrName) {
    auto list = KQCoreSyncController::sharedInstance().adminFilterList();
    // Without a list nothing is forbidden.
    if (!list || list->empty()) return false;
    std::string lower = platform::CaseMapping::lower(pathOrName);
    for (const auto& extension : *list) {
        // The added dot keeps "exe" from matching "notexe", while "a.exe" matches.
        if (lower.ends_with("." + extension)) return true;
    }
    return false;
}
