// Per-frame cost of the program's own code in the measured loop.
#include <benchmark/benchmark.h>

#include "tilebench.h"

static void SampleAndFormatStatusLine(benchmark::State& state) {
    FrameRateMeter meter = StartFrameRateMeter();
    StatusLine line;
    for (auto _ : state) {
        FormatStatusLine(line, "Space: switch | Escape: exit | Mode: SFML | FPS: %u", Sample(meter));
        benchmark::DoNotOptimize(line);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SampleAndFormatStatusLine);

BENCHMARK_MAIN();
