#pragma once
// Shared by the repair fuzz targets: a small archive made once per run, a damaged copy checked as
// the repair window does, and a valid answer for it. An input either is an answer as it stands
// (first byte even) or edits the valid answer: 5-byte records (offset dword, value byte), after
// which, when the first byte has bit 1 set, every digest of the answer is sealed again so that the
// checks behind the digests are reached.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/create/compression_job.h"
#include "core/crypto/digests.h"
#include "core/platform/dialogs.h"
#include "core/repair/block_check.h"
#include "core/repair/tvq_file.h"

namespace repair_fuzz {

namespace fs = std::filesystem;
using namespace quindrell;

class NoDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view, platform::Buttons b) override {
        return platform::negativeAnswer(b);
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return std::nullopt; }
};

inline std::vector<std::uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Fixture {
    fs::path dir;
    fs::path pristine, damaged, answerPath, outPath;
    std::vector<std::uint8_t> pristineBytes;
    archive::TQVR record;       // the damaged copy as checked
    archive::TQVR copyRecord;   // the pristine archive as the answer window's check reads it
    std::vector<repair::BlockState> states;
    std::vector<std::uint8_t> answer;

    Fixture() {
        // In memory where the machine offers it: the rebuild syncs every archive it writes.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("repair-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir / "in");
        std::vector<std::uint8_t> noise(70000);
        std::uint32_t x = 12345;
        for (auto& b : noise) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        writeAll(dir / "in" / "a.bin", noise);
        writeAll(dir / "in" / "b.txt", std::vector<std::uint8_t>(300, 'b'));
        create::JobSettings settings;
        pristine = dir / "p.qvr";
        settings.outputName = pristine.string();
        settings.normal = create::FileList::fromBase((dir / "in").string() + "/",
                                                     {(dir / "in" / "a.bin").string(), (dir / "in" / "b.txt").string()});
        settings.workers = 1;
        NoDialogs dialogs;
        create::JobServices services;
        services.dialogs = &dialogs;
        create::CompressionJob job(settings, services);
        job.start();
        job.wait();
        pristineBytes = readAll(pristine);
        if (pristineBytes.size() < 400) std::abort();
        // Damaged: a byte of block 0 and a byte of the trailer.
        std::vector<std::uint8_t> bad = pristineBytes;
        repair::RepairCheck first(pristine.string(), repair::CheckMode::Damaged);
        first.wait();
        const auto& table = first.session().QVR.TABLA_BLOQUES;
        bad[static_cast<std::size_t>(table.at(0).POSICION) + 10] ^= 0x40;
        bad[bad.size() - 40] ^= 0x40;
        damaged = dir / "d.qvr";
        writeAll(damaged, bad);
        repair::RepairCheck check(damaged.string(), repair::CheckMode::Damaged);
        check.wait();
        record = check.session().QVR;
        states = check.blocks();
        repair::TTVZ request = repair::requestFor(record, states);
        repair::RepairCheck copy(pristine.string(), repair::CheckMode::Copy, &request);
        copy.wait();
        copyRecord = copy.session().QVR;
        answerPath = dir / "a.tvq";
        if (repair::SALVAR_TVZ(answerPath.string(), request, pristine.string(), copy.session().QVR, {}) !=
            repair::TvqWriteResult::Written)
            std::abort();
        answer = readAll(answerPath);
        outPath = dir / "out.qvr";
    }

    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

inline Fixture& fixture() {
    static Fixture f;
    return f;
}

inline void putMd5(std::vector<std::uint8_t>& b, std::size_t from, std::size_t len, std::size_t at) {
    if (from + len > b.size() || at + 16 > b.size()) return;
    const auto d = crypto::md5(std::span<const std::uint8_t>(b).subspan(from, len));
    std::copy(d.begin(), d.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Seals the head, entry, section-table and data digests of an answer again.
inline void reseal(std::vector<std::uint8_t>& b) {
    if (b.size() < 90) return;
    putMd5(b, 5, 69, 74);
    const std::uint64_t n = common::getLE32(&b[14]);
    const std::uint64_t P = n > 0 ? 106 + 11 * n : 90;
    if (P + 76 + 16 > b.size()) return;
    if (n > 0) putMd5(b, 90, static_cast<std::size_t>(11 * n), static_cast<std::size_t>(90 + 11 * n));
    putMd5(b, static_cast<std::size_t>(P), 60, static_cast<std::size_t>(P + 60));
    putMd5(b, static_cast<std::size_t>(P + 76), static_cast<std::size_t>(b.size() - 16 - (P + 76)), b.size() - 16);
}

// The answer an input stands for (see the top of this file).
inline std::vector<std::uint8_t> answerFor(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || (data[0] & 1) == 0) return {data, data + size};
    std::vector<std::uint8_t> b = fixture().answer;
    for (std::size_t i = 1; i + 5 <= size; i += 5) {
        const std::uint32_t at = common::getLE32(data + i);
        if (at == 0xFFFFFFFFu) b.resize(b.size() > 0 ? b.size() - 1 : 0);
        else if (at == 0xFFFFFFFEu) b.push_back(data[i + 4]);
        else if (!b.empty()) b[at % b.size()] = data[i + 4];
    }
    if (data[0] & 2) reseal(b);
    return b;
}

}  // namespace repair_fuzz
