// qvr-bench iso-head OUT SYSTEM_ID VOLUME_ID IMAGE_SIZE
//
// Writes the head of an ISO 9660 image with only a root directory (system area, descriptors, path
// tables, root directories) to OUT; IMAGE_SIZE is the whole image's size in bytes, written as the
// volume's size. OUT appears only when it is complete.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "commands.h"
#include "core/common/whole_file.h"
#include "core/formats/iso_head_writer.h"

int cmdIsoHead(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qvr-bench iso-head OUT SYSTEM_ID VOLUME_ID IMAGE_SIZE\n");
        return 2;
    }
    const auto size = wholeNumberArgument(argv[4], 0, 0xFFFFFFFFll * 2048 + 2047);
    if (!size) {
        std::fprintf(stderr, "qvr-bench iso-head: IMAGE_SIZE must be a number of bytes below 8 TiB\n");
        return 2;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    quindrell::formats::iso::IsoHead head;
    quindrell::formats::iso::ByteStream stream;
    quindrell::formats::iso::ISO_CREAR_CABECERA(head, stream, argv[2], argv[3], *size, local);

    // Written as "OUT.PID.part" beside OUT (0666 less the umask) and renamed once whole.
    const std::string out = argv[1];
    quindrell::common::TempRule rule;
    rule.name = [](const std::string& path, unsigned) { return path + "." + std::to_string(::getpid()) + ".part"; };
    rule.tries = 1;
    rule.mode = 0666;
    quindrell::common::WholeOutput file(rule);
    if (!file.create(out) || !file.write(stream.data) || !file.commit()) {
        std::fprintf(stderr, "qvr-bench iso-head: cannot write %s\n", out.c_str());
        return 2;
    }
    std::printf("%zu bytes, primary root in block %u, supplementary root in block %u\n", stream.data.size(),
                head.directories1[0], head.directories2[0]);
    return 0;
}
