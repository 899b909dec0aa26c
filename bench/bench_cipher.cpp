// CAST-256 CBC over 64 KiB units, each with a fresh initialisation from a kept key schedule, the way
// the archive enciphers and deciphers its stored blocks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/crypto/cast256.h"

using namespace quindrell::crypto;

namespace {

constexpr std::size_t kUnit = 64 * 1024;

// A fixed seed gives the same bytes in each run, so timings from different runs compare equal
// work.
std::vector<std::uint8_t> randomData(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

void BM_Cast256CbcEncrypt(benchmark::State& state) {
    // The key schedule is made outside the timed loop. What is measured is the initialisation from
    // it, the 4,096 cipher blocks of 16 bytes in a unit, and the Burn.
    const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"benchmark key text");
    const auto iv = randomData(16, 1);
    auto data = randomData(kUnit, 2);
    TDCP_cast256 cipher;
    for (auto _ : state) {
        cipher.InitFromSchedule(ks, iv.data());
        // Works in place, so each pass enciphers the output of the one before. The amount of work
        // depends on the length and not on the content, so the data need not be restored.
        cipher.EncryptCBC(data.data(), data.data(), data.size());
        cipher.Burn();
        // Makes the compiler treat the buffer as read and written here, so the results count as
        // used although nothing looks at them.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnit));
}
BENCHMARK(BM_Cast256CbcEncrypt);

void BM_Cast256CbcDecrypt(benchmark::State& state) {
    const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"benchmark key text");
    const auto iv = randomData(16, 1);
    auto data = randomData(kUnit, 2);
    TDCP_cast256 cipher;
    for (auto _ : state) {
        cipher.InitFromSchedule(ks, iv.data());
        // The buffer starts as random bytes, not as real ciphertext. CBC deciphering accepts any
        // whole number of blocks and checks nothing, so the speed is the same.
        cipher.DecryptCBC(data.data(), data.data(), data.size());
        cipher.Burn();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnit));
}
BENCHMARK(BM_Cast256CbcDecrypt);

// The direct entry points the archive codec calls.
void BM_Cast256CbcEncryptDirect(benchmark::State& state) {
    // Key text, vector and data seeds are those of the TDCP_cast256 benchmarks above, so the
    // difference between the timings comes from the way of calling.
    const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"benchmark key text");
    const auto iv = randomData(16, 1);
    auto data = randomData(kUnit, 2);
    for (auto _ : state) {
        cbcEncrypt(ks, iv.data(), data.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnit));
}
BENCHMARK(BM_Cast256CbcEncryptDirect);

void BM_Cast256CbcDecryptDirect(benchmark::State& state) {
    const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"benchmark key text");
    const auto iv = randomData(16, 1);
    auto data = randomData(kUnit, 2);
    for (auto _ : state) {
        // In CBC a plain block needs only its own cipher block and the one before it, so several
        // can be deciphered at once. Enciphering has to wait for the previous result, which is why
        // only this direction has a choice of paths below.
        cbcDecrypt(ks, iv.data(), data.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnit));
}
BENCHMARK(BM_Cast256CbcDecryptDirect);

// The deciphering paths side by side: the portable one, the x86-64 rounds (processors with BMI1)
// and the AVX-512 rounds.
void BM_Cast256CbcDecryptPath(benchmark::State& state, Cast256Impl impl) {
    // The choice belongs to no object and outlasts this call. It is therefore put back to Auto
    // after the run; otherwise the benchmarks that follow would be measured on this path.
    if (!setCast256DecryptImplementation(impl)) {
        state.SkipWithError("processor without the instructions");
        return;
    }
    BM_Cast256CbcDecryptDirect(state);
    setCast256DecryptImplementation(Cast256Impl::Auto);
}
BENCHMARK_CAPTURE(BM_Cast256CbcDecryptPath, Portable, Cast256Impl::Portable);
BENCHMARK_CAPTURE(BM_Cast256CbcDecryptPath, X86, Cast256Impl::X86);
BENCHMARK_CAPTURE(BM_Cast256CbcDecryptPath, Avx512, Cast256Impl::Avx512);

// Key schedule cost (paid once per key by a worker).
void BM_Cast256KeySchedule(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop, unlike in the other benchmarks, because here the schedule itself
        // is what is timed.
        Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"benchmark key text");
        benchmark::DoNotOptimize(ks.Km.data());
    }
}
BENCHMARK(BM_Cast256KeySchedule);

}  // namespace
