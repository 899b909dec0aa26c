// qvr-bench rebuild ARCHIVE ANSWER.tvq OUT
//
// Rebuilds a damaged archive file with an answer, as the check window's repair button does: the
// framing of the damaged file is read, the answer validated against it, and the new archive written
// and checked again (every one of its blocks proven against its digest). Standard
// output: the result's message. Exit status: 0 whole, 1 partial (bytes still missing), 2 error.

#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "core/common/catalogue.h"
#include "core/repair/block_check.h"
#include "core/repair/rebuild.h"
#include "core/repair/tvq_file.h"

int cmdRebuild(int argc, char** argv) {
    using namespace quindrell;
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvr-bench rebuild ARCHIVE ANSWER.tvq OUT\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    const std::string archivePath = argv[1], answerPath = argv[2], outPath = argv[3];
    auto check = std::make_unique<repair::RepairCheck>(archivePath, repair::CheckMode::Damaged, nullptr, false);
    check->wait();
    if (!check->outcome().framed) {
        for (const std::string& line : check->log()) std::fprintf(stderr, "%s\n", line.c_str());
        return 2;
    }
    repair::TTVQ answer;
    const std::int32_t v = repair::CHEQUEAR_FICHERO_TVQ(answerPath, check->session().QVR, check->blocks(), answer);
    if (v != repair::TVQ_USABLE) {
        static const common::MessageId texts[] = {common::msg::YORCH_TEXTO20, common::msg::YORCH_TEXTO20,
                                                  common::msg::YORCH_TEXTO16, common::msg::YORCH_TEXTO17,
                                                  common::msg::YORCH_TEXTO18};
        std::fprintf(stderr, "qvr-bench rebuild: %s\n", std::string(common::DT(texts[v])).c_str());
        return 2;
    }
    repair::RebuildRequest req;
    req.damagedPath = archivePath;
    req.answerPath = answerPath;
    req.outPath = outPath;
    req.blocks = check->blocks();
    req.damaged = std::move(check->takeSession().QVR);
    // Only the rebuild's own records stay for the rebuild.
    check.reset();
    answer = repair::TTVQ{};
    const repair::RebuildOutcome o = repair::SALVAR_NUEVO_QVR(std::move(req));
    // The boxes the window shows: on standard output for a rebuilt archive, else on standard error.
    for (const repair::RebuildText& t : repair::rebuildTexts(o)) std::fprintf(t.warning ? stderr : stdout, "%s\n", t.text.c_str());
    if (o.result == repair::REBUILD_WHOLE) return 0;
    if (o.result == repair::REBUILD_PARTIAL) {
        std::printf("blocks replaced: %u, left as they stand: %u, zero bytes: %llu\n", o.blocksReplaced, o.blocksLeft,
                    static_cast<unsigned long long>(o.zeroBytes));
        return 1;
    }
    return 2;
}
