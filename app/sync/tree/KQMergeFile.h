#pragma once

#include "app/sync/tree/KQMergeBase.h"

// A file node.
class KQMergeFile : public KQMergeBase {
public:
    bool isLocked = false;
};
