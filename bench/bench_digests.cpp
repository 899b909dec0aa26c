// Throughput of every digest on 64 KiB buffers (the archive's block size), of SHA-256 and SHA-1
// with the portable code and with the SHA extensions, and of SHA-256 over lists of blocks
// (sha256Each, as the integrity check digests them).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/crypto/digests.h"

namespace {

using namespace quindrell::crypto;

constexpr std::size_t kBlock = 64 * 1024;

const std::vector<std::uint8_t>& block() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kBlock);
        std::uint32_t x = 12345;
        for (auto& b : d) {
            // A linear congruential generator that wraps modulo 2^32. The low bits of such a
            // generator repeat after short periods, so the top byte is taken: the first step gives
            // x = 87,628,868 and the byte 5.
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return d;
    }();
    return data;
}

// One hash object serves all iterations, so Init has to come before each Update to start a new
// digest after Final. The 64 bytes of output fit the longest digest used here, SHA-512; shorter
// ones fill only the front.
template <typename H>
void BM_Digest(benchmark::State& state) {
    const auto& data = block();
    H h;
    std::uint8_t out[64];
    for (auto _ : state) {
        h.Init();
        h.Update(data.data(), data.size());
        h.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// SHA-256 and SHA-1 have separate setters, so the one that belongs to H must be passed as set. If
// it refuses the path, the run is skipped with an error instead of timing other code under this
// name. Auto is restored afterwards for the benchmarks that follow.
template <typename H>
void BM_ShaPath(benchmark::State& state, ShaImpl impl, bool (*set)(ShaImpl)) {
    if (!set(impl)) {
        state.SkipWithError("processor without SHA extensions");
        return;
    }
    BM_Digest<H>(state);
    set(ShaImpl::Auto);
}

void BM_SHA256_Portable(benchmark::State& s) { BM_ShaPath<TDCP_sha256>(s, ShaImpl::Portable, setSha256Implementation); }
void BM_SHA256_ShaNi(benchmark::State& s) { BM_ShaPath<TDCP_sha256>(s, ShaImpl::ShaNi, setSha256Implementation); }
void BM_SHA1_Portable(benchmark::State& s) { BM_ShaPath<TDCP_sha1>(s, ShaImpl::Portable, setSha1Implementation); }
void BM_SHA1_ShaNi(benchmark::State& s) { BM_ShaPath<TDCP_sha1>(s, ShaImpl::ShaNi, setSha1Implementation); }

// Sixteen blocks of the archive's sizes (stored blocks shrink with compression), digested as a list.
void BM_SHA256_Each(benchmark::State& state) {
    const auto& data = block();
    std::vector<std::span<const std::uint8_t>> blocks;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // The sizes fall by 2,731 bytes a step, from 65,536 at i = 0 to 27,302 at i = 14, and wrap
        // to 64,571 at i = 15. The spans all start at the same byte and overlap, which does no
        // harm as they are only read.
        blocks.emplace_back(data.data(), kBlock - (i * 2731) % 40000);
        bytes += static_cast<std::int64_t>(blocks.back().size());
    }
    std::vector<std::array<std::uint8_t, 32>> out(blocks.size());
    for (auto _ : state) {
        sha256Each(blocks, out);
        benchmark::DoNotOptimize(out.data());
    }
    // One iteration digests the whole list, so bytes is the sum of the sixteen sizes, 760,856.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

BENCHMARK(BM_Digest<TDCP_md5>)->Name("BM_Digest_MD5");
BENCHMARK(BM_Digest<TDCP_sha1>)->Name("BM_Digest_SHA1");
BENCHMARK(BM_Digest<TDCP_sha256>)->Name("BM_Digest_SHA256");
BENCHMARK(BM_Digest<TDCP_sha384>)->Name("BM_Digest_SHA384");
BENCHMARK(BM_Digest<TDCP_sha512>)->Name("BM_Digest_SHA512");
BENCHMARK(BM_Digest<TDCP_ripemd160>)->Name("BM_Digest_RIPEMD160");
BENCHMARK(BM_SHA256_Portable);
BENCHMARK(BM_SHA256_ShaNi);
BENCHMARK(BM_SHA1_Portable);
BENCHMARK(BM_SHA1_ShaNi);
BENCHMARK(BM_SHA256_Each);

}  // namespace
