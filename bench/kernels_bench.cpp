// Bytes per second of each search kernel the processor can run, on a
// buffer that stays in cache: random bytes with an absent pattern, and a
// buffer where candidates abound (the pattern with one byte changed,
// repeated).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "messages.h"

using namespace hexpry;

namespace {

void Count(void *Ctx, size_t) { ++*static_cast<size_t *>(Ctx); }

// The fixed seed gives the same bytes on every run, so timings can be compared between runs.
std::vector<unsigned char> RandomBytes(size_t N)
{
    std::mt19937 Rng(1);
    std::vector<unsigned char> B(N);
    for (auto &X : B)
        X = (unsigned char)Rng();
    return B;
}

void Search(benchmark::State &State, KernelId K, const std::vector<unsigned char> &Hay,
            const std::vector<unsigned char> &Pat)
{
    if (!KernelAvailable(K)) {
        State.SkipWithError("kernel not available on this processor");
        // SkipWithError only marks the run, so the return is what keeps an unavailable kernel from
        // being used.
        return;
    }
    // Built before the timed loop, so preparing the pattern is not measured.
    Finder F(Pat.data(), int(Pat.size()), K);
    size_t Found = 0;
    for (auto _ : State) {
        F.FindAll(Hay.data(), Hay.size(), MatchSink{Count, &Found});
        // Makes the compiler treat the count as used, so it cannot drop the search.
        benchmark::DoNotOptimize(Found);
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Hay.size()));
}

void Random(benchmark::State &State)
{
    static const std::vector<unsigned char> Hay = RandomBytes(256 * 1024);
    std::vector<unsigned char> Pat(size_t(State.range(1)));
    // Cut to eight bits: 0x14, 0x25, 0x36 and so on; at i = 15, 0x113 becomes 0x13.
    for (size_t i = 0; i < Pat.size(); i++)
        Pat[i] = (unsigned char)(0x11 * (i + 1) + 3);
    Search(State, KernelId(State.range(0)), Hay, Pat);
}

void NearMisses(benchmark::State &State)
{
    const std::vector<unsigned char> Pat = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Static, so the buffer is built once and later runs reuse it.
    static const std::vector<unsigned char> Hay = [&] {
        std::vector<unsigned char> H;
        while (H.size() < 256 * 1024) {
            H.insert(H.end(), Pat.begin(), Pat.end());
            // Flips the fourth byte of the copy just added, 0x67 to 0x98, so no copy matches in
            // full.
            H[H.size() - 5] ^= 0xFF;
        }
        return H;
    }();
    Search(State, KernelId(State.range(0)), Hay, Pat);
}

void FormatOffsets(benchmark::State &State)
{
    char Out[32];
    uint64_t V = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(msgFormatOffset(Out, V));
        // Changes the offset each time, so the formatter is not timed on one constant value.
        V += 64;
    }
    State.SetItemsProcessed(int64_t(State.iterations()));
}

// Registers one run per kernel, or with Lengths one per kernel and pattern length; Search reports
// unavailable kernels as skipped.
void Kernels(benchmark::internal::Benchmark *B, bool Lengths)
{
    for (int K = 0; K < KernelCount; K++) {
        if (!Lengths) {
            B->Args({K});
            continue;
        }
        for (int Len : {1, 2, 8, 100})
            B->Args({K, Len});
    }
}

}  // namespace

BENCHMARK(Random)->Apply([](benchmark::internal::Benchmark *B) { Kernels(B, true); });
BENCHMARK(NearMisses)->Apply([](benchmark::internal::Benchmark *B) { Kernels(B, false); });
BENCHMARK(FormatOffsets);

BENCHMARK_MAIN();
