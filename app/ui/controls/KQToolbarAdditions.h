#pragma once

#include <string>

class QAction;
class QToolBar;

class KQToolbarAdditions {
public:
    // The toolbar's first item, in item order, whose identifier (object name) is the one given.
    static QAction* itemForItemIdentifier(const QToolBar* toolbar, const std::string& identifier);
};
