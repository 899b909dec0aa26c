// Opening an archive and checking its blocks, measured apart: the archive named by the
// environment variable QVR_BENCH_ARCHIVE (bench/check_scaling.sh sets it to the corpus archive)
// is read into a session, then checked block by block. Skipped without the variable. Speeds are
// bytes of the archive per second of wall time (the check runs on threads of its own).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_reader.h"

namespace {

using namespace quindrell;

const char* archivePath(benchmark::State& state) {
    const char* path = std::getenv("QVR_BENCH_ARCHIVE");
    if (path == nullptr || *path == '\0') state.SkipWithError("QVR_BENCH_ARCHIVE names no archive");
    return path;
}

void setBytes(benchmark::State& state, const char* path) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_ArchiveOpen(benchmark::State& state) {
    const char* path = archivePath(state);
    if (path == nullptr || *path == '\0') return;
    common::IDI_CARGAR();
    for (auto _ : state) {
        archive::ArchiveSession s;
        if (extract::FUN_DESCOMPRIMIR_COMPROBARF(s, path, false) != extract::RESULT_OK) {
            state.SkipWithError("the archive does not open");
            return;
        }
        benchmark::DoNotOptimize(s.FICHEROS.data());
    }
    setBytes(state, path);
}

void BM_ArchiveCheckBlocks(benchmark::State& state) {
    const char* path = archivePath(state);
    if (path == nullptr || *path == '\0') return;
    common::IDI_CARGAR();
    archive::ArchiveSession s;
    if (extract::FUN_DESCOMPRIMIR_COMPROBARF(s, path, false) != extract::RESULT_OK) {
        state.SkipWithError("the archive does not open");
        return;
    }
    for (auto _ : state) {
        extract::IntegrityCheck check(s, extract::archiveCheckRequest(s));
        check.wait();
        benchmark::DoNotOptimize(check.errorCode());
    }
    setBytes(state, path);
}

BENCHMARK(BM_ArchiveOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveCheckBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
