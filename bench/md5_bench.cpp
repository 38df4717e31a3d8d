// Throughput of every block function this CPU can run, beside OpenSSL's MD5
// on the same buffers. Each benchmark hashes one buffer of the given size per
// iteration into a running state, as a file hash does chunk after chunk.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "md5/md5.h"

namespace {

constexpr std::int64_t kSizes[] = {64, 1024, 16 * 1024, 2 * 1024 * 1024};

std::vector<std::uint8_t> RandomBytes(std::size_t size)
{
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

void BenchmarkBlockFunction(benchmark::State& state, md5::BlockFunction blocks)
{
    const std::vector<std::uint8_t> data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t md5State[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (auto _ : state) {
        blocks(md5State, data.data(), data.size() / md5::kBlockSize);
        benchmark::DoNotOptimize(md5State);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// OpenSSL's EVP interface on one context, fetched and initialised once, so the
// loop measures its MD5 code and the cost of one update call.
void BenchmarkOpenSsl(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (md5 == nullptr || context == nullptr || EVP_DigestInit_ex(context, md5, nullptr) != 1) {
        state.SkipWithError("OpenSSL has no MD5 here");
    } else {
        for (auto _ : state) {
            EVP_DigestUpdate(context, data.data(), data.size());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
}

void RegisterAll()
{
    for (const md5::Implementation& implementation : md5::SupportedImplementations()) {
        auto* benchmark = benchmark::RegisterBenchmark((std::string("md5/") + implementation.name).c_str(),
                                                       BenchmarkBlockFunction, implementation.blocks);
        for (const std::int64_t size : kSizes) {
            benchmark->Arg(size);
        }
    }
    auto* benchmark = benchmark::RegisterBenchmark("md5/openssl", BenchmarkOpenSsl);
    for (const std::int64_t size : kSizes) {
        benchmark->Arg(size);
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
