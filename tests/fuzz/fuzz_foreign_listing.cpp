// libFuzzer target: the listing of a foreign archive as the archive window lists it (the first byte
// picks ZIP, TAR, TAR inside gzip or bzip2, or an ISO 9660 image). A listing that succeeds counts
// its entries and keeps them in archive order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/archive/records.h"
#include "core/extract/foreign_listing.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    if (size < 1) return 0;
    const std::filesystem::path file = fuzz::writeForeignInput(fuzz::fuzzFolder("fuzz-foreign-listing"), data, size);
    archive::ArchiveSession s;
    extract::ForeignListingUi ui;
    bool damaged = false;
    ui.damaged = &damaged;
    if (!extract::FUN_DESCOMPRIMIR_ZIP_RAR(s, file.string(), ui)) return 0;
    if (s.NUM_FICHEROS != s.FICHEROS.size() || !extract::isForeignKind(s.TIPO_ARCHIVO)) std::abort();
    for (std::size_t i = 1; i < s.FICHEROS.size(); ++i)
        if (s.FICHEROS[i].ORDEN_EXTERNO <= s.FICHEROS[i - 1].ORDEN_EXTERNO) std::abort();
    return 0;
}
