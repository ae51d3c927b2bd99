#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"

using QueueRef = std::shared_ptr<platform::Queue>;

// Creates a queue that carries itself as its queue-specific value under itself as key, so
// syncAtQueue can tell when the caller already runs on it.
QueueRef hCreateQueue(const char* label, platform::Queue::Kind kind = platform::Queue::Kind::Serial);

// Runs the block at once when the caller already runs on the queue (a queue made by
// hCreateQueue), otherwise submits it synchronously and waits. No block: nothing.
void syncAtQueue(const QueueRef& queue, const platform::Block& block);

// Submits the block asynchronously. No block: nothing.
void asyncAtQueue(const QueueRef& queue, platform::Block block);
