// Block codec throughput on one core: encode (deflate at kDeflateLevel + CAST-256 CBC + SHA-256) and decode
// (SHA-256 check + CAST-256 CBC + inflate) of 64 KiB blocks of text-like data. bytes_per_second
// counts plain bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"

namespace {

using namespace quindrell::archive;

// Prose-like text: words of a 2,000-word vocabulary drawn with a Zipf distribution, with
// punctuation, numbers and line breaks. Deflate brings it to about 40 %, like ordinary text.
std::vector<std::uint8_t> textLike(std::size_t n, std::uint64_t seed) {
    // The vocabulary is built on the first call and shared by later ones. Its own fixed seed keeps
    // the words the same in each run, so the seed argument changes only which words are drawn and
    // in what order. Word lengths run from 2 to 10 letters.
    static const std::vector<std::string> vocabulary = [] {
        std::mt19937_64 rng(2024);
        std::vector<std::string> v;
        for (int i = 0; i < 2000; ++i) {
            std::string w;
            const int len = 2 + static_cast<int>(rng() % 9);
            for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
            v.push_back(w);
        }
        return v;
    }();
    static const std::vector<double> cumulative = [] {
        std::vector<double> c;
        double sum = 0;
        // Word i gets weight 1/(i+1), and each entry stores the running sum: 1, 1.5, 1.833 and so
        // on. The total is about 8.18, so after the division below word 0 is drawn about 12 % of
        // the time.
        for (int i = 0; i < 2000; ++i) c.push_back(sum += 1.0 / (i + 1));
        // The last entry equals the sum, so it becomes exactly 1.0. The draws lie below 1.0, so
        // the search for a word cannot run past the end of the table.
        for (double& x : c) x /= sum;
        return c;
    }();
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string text;
    // One pass of the loop adds at most 16 characters, a ten-letter word and a four-digit number
    // between two spaces. The 32 spare bytes therefore hold the overshoot without a reallocation.
    text.reserve(n + 32);
    while (text.size() < n) {
        const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng));
        text += vocabulary[static_cast<std::size_t>(it - cumulative.begin())];
        // Of 100 values, 6 give a comma, 4 a full stop with a line break, 2 a number and the other
        // 88 a plain space.
        const auto r = rng() % 100;
        if (r < 6) {
            text += ", ";
        } else if (r < 10) {
            text += ".\n";
        } else if (r < 12) {
            text += ' ';
            text += std::to_string(rng() % 10000);
            text += ' ';
        } else {
            text += ' ';
        }
    }
    // The loop stops at or just past n, so the text is cut to exactly n bytes, which may split the
    // last word.
    text.resize(n);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void BM_BlockEncode(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    BlockCodec codec(JobKeys(Vector16{1, 2, 3}, "bench pass", "bench two"));
    std::vector<std::vector<std::uint8_t>> chunks;
    // Eight different blocks are made before the timing starts and used in turn, so the result
    // does not hang on one block's content.
    for (int i = 0; i < 8; ++i) chunks.push_back(textLike(kBlockSize, i));
    std::size_t i = 0, stored = 0;
    for (auto _ : state) {
        const auto r = codec.encode(chunks[i++ % chunks.size()], kind);
        stored += r.stored.size();
        benchmark::DoNotOptimize(r.digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockSize);
    // Stored bytes per plain byte, averaged over the iterations: 0.4 means that a 65,536-byte
    // block takes about 26,200 bytes.
    state.counters["ratio"] = static_cast<double>(stored) / (static_cast<double>(state.iterations()) * kBlockSize);
}
BENCHMARK(BM_BlockEncode)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_BlockDecode(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    BlockCodec codec(JobKeys(Vector16{1, 2, 3}, "bench pass", "bench two"));
    struct Stored {
        std::vector<std::uint8_t> bytes;
        BlockDigest digest;
    };
    std::vector<Stored> blocks;
    for (int i = 0; i < 8; ++i) {
        const auto chunk = textLike(kBlockSize, i);
        const auto r = codec.encode(chunk, kind);
        // The stored bytes are copied into a vector of their own, so all eight blocks are held at
        // once and do not depend on an encode result that later calls have followed.
        blocks.push_back({std::vector<std::uint8_t>(r.stored.begin(), r.stored.end()), r.digest});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const Stored& s = blocks[i++ % blocks.size()];
        const auto r = codec.decodeVerified(s.bytes, s.digest, kind, kBlockSize);
        if (r.status != BlockCodec::Status::Ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockSize);
}
BENCHMARK(BM_BlockDecode)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// Incompressible input: the worst case for the stored size and the deflate fallback.
void BM_BlockEncodeRandom(benchmark::State& state) {
    BlockCodec codec(JobKeys(Vector16{}, "", ""));
    std::vector<std::uint8_t> chunk(kBlockSize);
    std::mt19937_64 rng(5);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
    std::size_t stored = 0;
    for (auto _ : state) {
        const auto r = codec.encode(chunk, FileKind::Normal);
        // The same chunk is encoded each time, so the size is overwritten, not summed. The counter
        // shows the bytes of one block, to be compared with kBlockSize.
        stored = r.stored.size();
        benchmark::DoNotOptimize(r.digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockSize);
    state.counters["stored"] = static_cast<double>(stored);
}
BENCHMARK(BM_BlockEncodeRandom)->Unit(benchmark::kMicrosecond);

}  // namespace
