/*
 * Marks each queue with its own address, so nested synchronous calls can run inline.
 */
#include "app/shared/core/KQQueueHelpers.h"

QueueRef hCreateQueue(const char* label, platform::Queue::Kind kind) {
    auto queue = platform::Queue::create(label ? label : "", kind);
    queue->setSpecific(queue.get(), queue.get());
    return queue;
}

void syncAtQueue(const QueueRef& queue, const platform::Block& block) {
    if (!block || !queue) return;
    // A serial queue waiting synchronously on itself would never finish, so the block runs
    // directly here.
    if (platform::Queue::currentSpecific(queue.get()) != nullptr) {
        block();
        return;
    }
    queue->sync(block);
}

void asyncAtQueue(const QueueRef& queue, platform::Block block) {
    if (!block || !queue) return;
    queue->async(std::move(block));
}
