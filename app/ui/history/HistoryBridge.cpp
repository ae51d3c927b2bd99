#include "app/ui/history/HistoryBridge.h"
