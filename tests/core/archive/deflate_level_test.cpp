// The blocks' deflate level: on 64 KiB chunks of real files of this machine (C headers and shared
// libraries), the codec's stored blocks together are no larger than zlib's level 9 streams of the
// same chunks. zlib is the oracle here; the stored bytes are the deflate stream enciphered in
// place, so their size is the stream's.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"

namespace quindrell::archive {
namespace {

namespace fs = std::filesystem;

// Every `step`-th regular file under `root` whose name passes `keep`, in name order, until `budget`
// bytes are gathered.
std::vector<std::vector<std::uint8_t>> sample(const fs::path& root, bool (*keep)(const fs::path&),
                                              std::size_t step, std::size_t budget) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<std::uint8_t>> files;
    std::size_t total = 0;
    for (std::size_t i = 0; i < paths.size() && total < budget; i += step) {
        std::ifstream in(paths[i], std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(std::min(bytes.size(), std::size_t{4} << 20));  // a few blocks of a large one
        total += bytes.size();
        files.push_back(std::move(bytes));
    }
    return files;
}

TEST(DeflateLevel, StoredBlocksOfRealFilesAreNoLargerThanZlibLevel9) {
    const auto headers = sample("/usr/include", [](const fs::path& p) { return p.extension() == ".h"; }, 7,
                                std::size_t{6} << 20);
    const auto libraries = sample(
        "/usr/lib", [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }, 5,
        std::size_t{6} << 20);
    ASSERT_FALSE(headers.empty());
    ASSERT_FALSE(libraries.empty());

    const Vector16 rv{};
    const JobKeys keys(rv, "", "", kDefaultOpenBlockKeyText);
    BlockCodec codec(keys);
    std::uint64_t plain = 0, ours = 0, zlib9 = 0;
    std::vector<std::uint8_t> out(compressBound(kBlockSize));
    for (const auto* set : {&headers, &libraries})
        for (const auto& file : *set)
            for (std::size_t at = 0; at < file.size(); at += kBlockSize) {
                const std::span chunk(file.data() + at, std::min<std::size_t>(kBlockSize, file.size() - at));
                const auto stored = codec.encode(chunk, FileKind::Normal);
                ASSERT_TRUE(stored.ok);
                uLongf len = static_cast<uLongf>(out.size());
                ASSERT_EQ(compress2(out.data(), &len, chunk.data(), static_cast<uLong>(chunk.size()), 9), Z_OK);
                plain += chunk.size();
                ours += stored.stored.size();
                zlib9 += len;
            }
    ASSERT_GT(plain, std::uint64_t{4} << 20);
    EXPECT_LE(ours, zlib9) << "plain " << plain << ", level " << kDeflateLevel << " " << ours << ", zlib 9 "
                           << zlib9;
}

}  // namespace
}  // namespace quindrell::archive
