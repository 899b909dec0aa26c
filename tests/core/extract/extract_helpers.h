#pragma once
// Shared by the extraction and integrity-check tests: opening an archive (with its volumes) into a
// session the way the archive window does, selecting everything, running a job to its end.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/extract/extraction_job.h"
#include "core/extract/listing_model.h"
#include "core/extract/open_route.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {

// Reads an archive and every volume that follows it, builds the set file list, proves the pass
// phrases that are given.
inline std::unique_ptr<archive::ArchiveSession> openArchive(const std::filesystem::path& first,
                                                            const std::string& pass1 = {},
                                                            const std::string& pass2 = {}) {
    auto s = std::make_unique<archive::ArchiveSession>();
    EXPECT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(*s, first.string(), false), 0) << first;
    if (s->QVR.TIPO == 2) {
        std::string last = s->QVR.NOMBRE;
        std::uint32_t volume = s->QVR.VOLUMEN;
        bool more = s->QVR.CONTINUA;
        while (more) {
            const std::string next = extract::expectedVolumeName(last, volume, volume + 1);
            EXPECT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(*s, next, false), 0) << next;
            const archive::TQVR& q = s->MULTI_QVR[static_cast<std::size_t>(s->NUM_PARTES)];
            last = q.NOMBRE;
            volume = q.VOLUMEN;
            more = q.CONTINUA;
        }
        extract::buildSetFileList(*s);
    }
    if (!pass1.empty()) extract::decipherProtectedNames(*s, pass1);
    if (!pass2.empty()) extract::revealInvisibleFiles(*s, pass2);
    return s;
}

inline void selectEverything(archive::ArchiveSession& s) {
    extract::handOver(s, extract::selectAll(s, false));
}

// Selects the given values (FICHEROS indexes or set file list indexes) in that order.
inline void selectValues(archive::ArchiveSession& s, const std::vector<std::uint32_t>& values) {
    s.FICHEROS_SELECCIONADOS.assign(values.begin(), values.end());
    s.FICHEROS_SELECCIONADOS_NUM = static_cast<std::int32_t>(values.size());
    const bool split = s.QVR.TIPO == 2;
    std::int64_t total = 0;
    for (std::uint32_t v : values) total += split ? s.FICHEROS_SELECCIONADOS_MULTIPARTES[v].TAM : s.FICHEROS[v].TAM;
    s.FICHEROS_SELECCIONADOS_TAM = total;
}

struct JobRun {
    extract::ExtractionResult result;
    std::vector<std::string> log;
    extract::ExtractionProgress last;
};

inline JobRun runExtraction(archive::ArchiveSession& s, const std::filesystem::path& dest, ScriptedDialogs& dialogs,
                            const std::string& pass2 = {}, unsigned workers = 4,
                            platform::FileSystem* fileSystem = nullptr) {
    extract::ExtractionSettings st;
    st.destination = dest.string();
    st.pass2 = pass2;
    st.workers = workers;
    extract::ExtractionServices sv;
    sv.dialogs = &dialogs;
    sv.fileSystem = fileSystem;
    extract::ExtractionJob job(s, st, sv);
    job.start();
    job.wait();
    JobRun r;
    r.result = job.result();
    r.log = job.takeLog();
    r.last = job.progress();
    job.applyBlockFlags(s);
    return r;
}

inline bool logHas(const std::vector<std::string>& log, const std::string& line) {
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

inline std::string joined(const std::vector<std::string>& log) {
    std::string out;
    for (const auto& l : log) out += l + "\n";
    return out;
}

// Flips one byte of a file in place.
inline void flipByte(const std::filesystem::path& file, std::uint64_t offset) {
    std::string bytes = readFile(file);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    writeFile(file, bytes);
}

// A volume of a set damaged in the ways a copy goes wrong: "header" (its magic), "file table" (a
// byte under the table's MD5), "resealed flag" (the another-volume flag cleared, the header's
// checksums made right again), "truncated" (its second half gone).
inline std::string damageVolume(std::string b, const std::string& how) {
    const auto dword = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    };
    if (how == "header") {
        b[0] = static_cast<char>(b[0] ^ 0xFF);
    } else if (how == "file table") {
        const std::size_t at = dword(172) + 30;
        b[at] = static_cast<char>(b[at] ^ 0x55);
    } else if (how == "resealed flag") {
        // The another-volume flag cleared and the three header checksums made right again.
        b[11] = 0;
        for (std::size_t end : {110u, 164u, 196u}) {
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < end; ++i) sum += static_cast<std::uint8_t>(b[i]);
            b[end] = static_cast<char>(sum & 0xFF);
            b[end + 1] = static_cast<char>((sum >> 8) & 0xFF);
        }
    } else if (how == "truncated") {
        b.resize(b.size() / 2);
    }
    return b;
}

}  // namespace quindrell::testing
