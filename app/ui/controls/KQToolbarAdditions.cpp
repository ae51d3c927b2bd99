/*
 * Looks up a toolbar action by its object name; a null toolbar or an unknown name gives null.
 */
#include "app/ui/controls/KQToolbarAdditions.h"

#include <QAction>
#include <QToolBar>

QAction* KQToolbarAdditions::itemForItemIdentifier(const QToolBar* toolbar, const std::string& identifier) {
    if (!toolbar) return nullptr;
    const QString id = QString::fromStdString(identifier);
    for (QAction* action : toolbar->actions())
        if (action->objectName() == id) return action;
    return nullptr;
}
