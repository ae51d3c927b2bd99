// Queue cost per operation as the number of queued operations grows: the figure stays flat when
// finishing one operation does not look at the others.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/OperationQueue.h"

namespace {

using platform::BlockOperation;
using platform::Operation;
using platform::OperationQueue;

std::vector<std::shared_ptr<Operation>> makeOperations(int64_t count, bool chained) {
    std::vector<std::shared_ptr<Operation>> ops;
    ops.reserve(count);
    for (int64_t i = 0; i < count; ++i) {
        auto op = BlockOperation::create([] {});
        // A few priorities, so the queue's choice is not always the oldest.
        op->setQueuePriority(i % 3 == 0 ? Operation::QueuePriority::High : Operation::QueuePriority::Normal);
        if (chained && !ops.empty()) op->addDependency(ops.back());
        ops.push_back(std::move(op));
    }
    return ops;
}

// All operations wait in a suspended serial queue, then run one after the other.
void run(benchmark::State& state, bool chained) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto ops = makeOperations(count, chained);
        OperationQueue queue("bench.operation-queue");
        queue.setMaxConcurrentOperationCount(1);
        queue.setSuspended(true);
        state.ResumeTiming();
        for (const auto& op : ops) queue.addOperation(op);
        queue.setSuspended(false);
        if (!queue.waitUntilAllOperationsAreFinished(std::chrono::hours(1))) state.SkipWithError("queue did not drain");
        state.PauseTiming();
        // Newest first, each once its worker let go: an operation holds the one it depends on,
        // and the last reference to a long chain would free it recursively.
        while (!ops.empty()) {
            while (ops.back().use_count() > 1) std::this_thread::yield();
            ops.pop_back();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IndependentOperations(benchmark::State& state) { run(state, false); }
void BM_ChainedOperations(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_IndependentOperations)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainedOperations)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
