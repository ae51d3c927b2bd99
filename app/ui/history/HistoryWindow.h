#pragma once

#include <memory>
#include <string>

class KQMergeBase;

// Registers the file history window's document class.
void registerHistoryWindow();
// The file manager's history command: the first selected path's node, shown in the history
// window; nothing opens without a node.
bool showFileHistory(const std::string& path);
// Gives the history window the node it shows.
bool setFileHistoryNode(std::shared_ptr<KQMergeBase> node);
