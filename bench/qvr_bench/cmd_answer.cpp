// qvr-bench answer REQUEST.tvz INTACT OUT.tvq
//
// Reads a repair request, checks the intact copy as the answer window does (same archive, no
// damage, every block matching its digest) and writes the answer. Standard output: the check's
// log lines. Exit status: 0 written, 3 the copy is not the same archive, 2 any other error.

#include <cstdio>
#include <string>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/repair/block_check.h"
#include "core/repair/tvq_file.h"
#include "core/repair/tvz_file.h"

int cmdAnswer(int argc, char** argv) {
    using namespace quindrell;
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvr-bench answer REQUEST.tvz INTACT OUT.tvq\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    const std::string requestPath = argv[1], copyPath = argv[2], outPath = argv[3];
    repair::TTVZ request;
    const std::uint8_t r = repair::CHEQUEAR_TVZ(requestPath, request);
    if (r != repair::TVZ_USABLE) {
        std::fprintf(stderr, "qvr-bench answer: %s\"%s\"%s\n", std::string(common::DT(common::msg::YOR_TEXTO1)).c_str(),
                     requestPath.c_str(),
                     std::string(common::DT(r == 1 ? common::msg::YOR_TEXTO2 : common::msg::YOR_TEXTO3)).c_str());
        return 2;
    }
    // The entries are not kept: the answer needs only the framing and the blocks.
    repair::RepairCheck check(copyPath, repair::CheckMode::Copy, &request, true, repair::CheckEntries::Counted);
    check.wait();
    for (const std::string& line : check.log()) std::printf("%s\n", line.c_str());
    const repair::CheckOutcome& o = check.outcome();
    if (o.otherArchive) return 3;
    if (o.verdict != repair::Verdict::Correct) return 2;
    const auto w = repair::SALVAR_TVZ(outPath, request, copyPath, check.session().QVR, {requestPath, copyPath});
    if (w != repair::TvqWriteResult::Written) {
        std::fprintf(stderr, "qvr-bench answer: %s\n", repair::tvqWriteText(w, outPath, copyPath).c_str());
        return 2;
    }
    std::printf("answer: %u blocks\n", request.N);
    return 0;
}
