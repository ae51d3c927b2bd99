#pragma once

#include "app/sync/tree/EngineStateSource.h"

namespace KQAdditions {
// The running test of every tree walk: the delegate's own answer when it is an engine-state
// source (logged "engine is not running" when NO); "delegate is null" and NO otherwise.
bool isEngineRunningSource(const EngineStateSource* source, bool delegateGiven);

template <typename Delegate>
bool isEngineRunning(const Delegate* delegate) {
    return isEngineRunningSource(dynamic_cast<const EngineStateSource*>(delegate), delegate != nullptr);
}
}  // namespace KQAdditions
