// Throughput of the block function beside OpenSSL's MD5 on the same buffers.
// Each benchmark hashes one buffer of the given size per iteration into a
// running state, as a file hash does chunk after chunk.
// On x86-64 each also reports cycles per byte, from a clock rate measured at
// start (performance counters are often out of reach under a hypervisor).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "md5/md5.h"
#include "testing/random_bytes.h"

namespace {

constexpr std::int64_t kSizes[] = {64, 1024, 16 * 1024, 2 * 1024 * 1024};

// Cycles per second, 0 where unknown.
double g_clockRate = 0;

#if defined(__x86_64__)
// Times chains of dependent ADDs, one cycle each on every x86-64 CPU. The best
// of several rounds, since a round can only read low (the thread was preempted).
double MeasureClockRate()
{
    constexpr int kRounds = 5;
    constexpr std::uint64_t kLoops = 20'000'000;
    constexpr std::uint64_t kAddsPerLoop = 10;
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t loops = kLoops;
        std::uint64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        asm volatile(
            "1:\n\t"
            "addq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\t"
            "addq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\taddq $1, %[sum]\n\t"
            "decq %[loops]\n\t"
            "jnz 1b"
            : [sum] "+r"(sum), [loops] "+r"(loops)
            :
            : "cc");
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(kLoops * kAddsPerLoop) / elapsed.count());
    }
    return best;
}
#endif

// Bytes per second and, with a known clock rate, cycles per byte over the
// wall time of the whole measuring loop.
void ReportRates(benchmark::State& state, std::chrono::steady_clock::time_point loopStart)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - loopStart;
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (g_clockRate > 0) {
        state.counters["cycles_per_byte"] = elapsed.count() * g_clockRate / bytes;
    }
}

void BenchmarkBlocks(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint32_t md5State[4];
    std::memcpy(md5State, md5::kInitialState, sizeof md5State);
    const auto loopStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        md5::HashBlocks(md5State, data.data(), data.size() / md5::kBlockSize);
        benchmark::DoNotOptimize(md5State);
    }
    ReportRates(state, loopStart);
}

// OpenSSL's EVP interface on one context, fetched and initialised once, so the
// loop measures its MD5 code and the cost of one update call.
void BenchmarkOpenSsl(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (md5 == nullptr || context == nullptr || EVP_DigestInit_ex(context, md5, nullptr) != 1) {
        state.SkipWithError("OpenSSL has no MD5 here");
    } else {
        const auto loopStart = std::chrono::steady_clock::now();
        for (auto _ : state) {
            EVP_DigestUpdate(context, data.data(), data.size());
            benchmark::ClobberMemory();
        }
        ReportRates(state, loopStart);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
}

void RegisterAll()
{
    for (auto* benchmark : {benchmark::RegisterBenchmark("md5/blocks", BenchmarkBlocks),
                            benchmark::RegisterBenchmark("md5/openssl", BenchmarkOpenSsl)}) {
        for (const std::int64_t size : kSizes) {
            benchmark->Arg(size);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
#if defined(__x86_64__)
    g_clockRate = MeasureClockRate();
    std::printf("Clock rate from dependent ADDs: %.2f GHz\n", g_clockRate / 1e9);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
