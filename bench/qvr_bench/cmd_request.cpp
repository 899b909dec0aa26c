// qvr-bench request ARCHIVE OUT.tvz
//
// Checks one archive file (a single archive or one volume of a set) as the repair tool's check
// window does and, when something is damaged, writes the repair request. Standard output: the
// check's log lines and the verdict. Exit status: 0 written, 1 nothing to request (intact),
// 2 unreadable (or the request could not be written).

#include <cstdio>
#include <string>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/repair/block_check.h"
#include "core/repair/tvz_file.h"

namespace {

using namespace quindrell;

const char* verdictName(repair::Verdict v) {
    switch (v) {
        case repair::Verdict::Correct: return "correct";
        case repair::Verdict::Recoverable: return "recoverable";
        case repair::Verdict::Costly: return "costly";
        case repair::Verdict::Unknown: return "unknown";
        case repair::Verdict::Unrecoverable: return "unrecoverable";
        case repair::Verdict::Error: return "error";
        case repair::Verdict::Damaged: return "damaged";
        default: return "---";
    }
}

}  // namespace

int cmdRequest(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvr-bench request ARCHIVE OUT.tvz\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    const std::string archivePath = argv[1];
    // The entries are not kept: the request needs only the framing and the blocks.
    repair::RepairCheck check(archivePath, repair::CheckMode::Damaged, nullptr, true, repair::CheckEntries::Counted);
    check.wait();
    for (const std::string& line : check.log()) std::printf("%s\n", line.c_str());
    const repair::CheckOutcome& o = check.outcome();
    std::printf("verdict: %s\n", verdictName(o.verdict));
    if (o.verdict == repair::Verdict::Correct) return 1;
    if (!o.framed) return 2;
    repair::TTVZ request = repair::requestFor(check.session().QVR, check.blocks());
    const auto written = repair::SALVAR_ARCHIVO(argv[2], request, {archivePath});
    if (written != repair::WriteResult::Written) {
        const common::MessageId why =
            written == repair::WriteResult::OutputIsInput ? repair::REPAIR_SAME_FILE : common::msg::YORCH_TEXTO15;
        std::fprintf(stderr, "qvr-bench request: %s\n", std::string(common::DT(why)).c_str());
        return 2;
    }
    std::printf("request: %u damaged blocks\n", request.N);
    return 0;
}
