// libFuzzer target: the rebuild with a hostile answer, against a damaged archive checked once per
// run (see repair_fuzz_fixture.h). Whatever the answer, a rebuild reported whole must be the
// pristine archive, and nothing may be left under a temporary name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/repair/rebuild.h"
#include "repair_fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    auto& f = repair_fuzz::fixture();
    repair_fuzz::writeAll(f.answerPath, repair_fuzz::answerFor(data, size));
    repair::RebuildRequest r;
    r.damagedPath = f.damaged.string();
    r.answerPath = f.answerPath.string();
    r.outPath = f.outPath.string();
    r.damaged = f.record;
    r.blocks = f.states;
    std::error_code ec;
    std::filesystem::remove(f.outPath, ec);
    const repair::RebuildOutcome o = repair::SALVAR_NUEVO_QVR(r);
    if (o.result == repair::REBUILD_WHOLE && repair_fuzz::readAll(f.outPath) != f.pristineBytes) std::abort();
    for (const auto& e : std::filesystem::directory_iterator(f.dir))
        if (e.path().extension() == ".part") std::abort();
    return 0;
}
