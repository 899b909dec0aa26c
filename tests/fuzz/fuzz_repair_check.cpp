// libFuzzer target: the repair tool's check of an arbitrary archive file, as the check window runs
// it, and the request written from it. A verdict of "correct" must mean that nothing in the file
// was found damaged, and a request is only made from a file whose framing could be read.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive/records.h"
#include "core/repair/block_check.h"
#include "core/repair/tvz_file.h"

namespace {

const std::filesystem::path& inputPath() {
    static const std::filesystem::path p = [] {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        return base / ("repair-check-fuzz-" + std::to_string(::getpid()) + ".qvr");
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    repair::RepairCheck check(inputPath().string(), repair::CheckMode::Damaged);
    check.wait();
    const repair::CheckOutcome& o = check.outcome();
    const archive::TQVR& q = check.session().QVR;
    if (o.verdict == repair::Verdict::Correct && (archive::anyPartDamaged(q) || o.damagedCount != 0)) std::abort();
    if (o.framed && o.verdict != repair::Verdict::Correct) {
        repair::TTVZ request = repair::requestFor(q, check.blocks());
        (void)repair::encodeTvz(request);
    }
    return 0;
}
