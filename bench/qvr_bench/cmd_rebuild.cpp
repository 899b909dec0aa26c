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
#include "common/catalogue.h"
#include "repair/block_check.h"
#include "repair/rebuild.h"
#include "repair/tvq_file.h"

int cmdRebuild(int argc, char** argv) {
    using namespace quindrell;
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvr-bench rebuild ARCHIVE ANSWER.tvq OUT\n");
        return 2;
    }
    IDI_CARGAR();
    IDI_CAMBIA(LANG_ENG);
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
        static const MessageId texts[] = {msg::YORCH_TEXTO20, msg::YORCH_TEXTO20, msg::YORCH_TEXTO16,
                                          msg::YORCH_TEXTO17, msg::YORCH_TEXTO18};
        std::fprintf(stderr, "qvr-bench rebuild: %s\n", std::string(DT(texts[v])).c_str());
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
    switch (o.result) {
        case repair::REBUILD_WHOLE: std::printf("%s\n", std::string(DT(msg::YORCH_TEXTO23)).c_str()); return 0;
        case repair::REBUILD_PARTIAL:
            std::printf("%s\n", std::string(DT(msg::YORCH_TEXTO24)).c_str());
            std::printf("blocks replaced: %u, left as they stand: %u, zero bytes: %llu\n", o.blocksReplaced,
                        o.blocksLeft, static_cast<unsigned long long>(o.zeroBytes));
            return 1;
        case repair::REBUILD_CANNOT_OPEN: std::fprintf(stderr, "%s\n", std::string(DT(msg::YORCH_TEXTO20)).c_str()); break;
        case repair::REBUILD_WRITE_ERROR: std::fprintf(stderr, "%s\n", std::string(DT(msg::YORCH_TEXTO21)).c_str()); break;
        case repair::REBUILD_ESSENTIAL: std::fprintf(stderr, "%s\n", std::string(DT(msg::YORCH_TEXTO22)).c_str()); break;
        case repair::REBUILD_READ_ERROR: std::fprintf(stderr, "%s\n", std::string(DT(repair::REBUILD_READ_FAILED)).c_str()); break;
        case repair::REBUILD_OUTPUT_IS_INPUT: std::fprintf(stderr, "%s\n", std::string(DT(repair::REBUILD_SAME_FILE)).c_str()); break;
        default: break;
    }
    return 2;
}
