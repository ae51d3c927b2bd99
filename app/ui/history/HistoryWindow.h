#pragma once

#include <memory>
#include <string>

// Registers the file history window's document class.
void registerHistoryWindow();
// The file manager's history command: the first selected path's node, shown in the history
// window; nothing opens without a node.
bool showFileHistory(const std::string& path);
