#pragma once

#include <string>

#include "platform/foundation/Value.h"

// Registers the item windows' document classes with the document controller.
void registerItemWindows();
// The share-link window for a share-link answer, in front; one at a time: a new answer closes
// the window shown before. Main thread.
void showShareLinkWindow(const platform::Value::Dictionary& answer, const std::string& path, bool isManageLink);
