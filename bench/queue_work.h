// The queue work shared by the engine benchmark and the comparison: WriteEntry, ReadEntry and
// DeleteTopEntry on queues of 1, 100 and 10,000 waiting entries, each beside its floor.
// Names: "queue/<operation>/<entries>/<Tovik|floor>".
#pragma once

#include "bench/bench_support.h"

namespace tovik::bench {

inline constexpr int kQueueLengths[] = {1, 100, 10000};

// flushed, when given: the removal again through an engine whose rewrites wait for the disk
// ("Tovik flushed"); `engine` itself may have its flushes taken out.
void RegisterQueueBenchmarks(const Prefix& prefix, Engine& engine, Engine* flushed = nullptr);

}  // namespace tovik::bench
