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

    const std::string out = argv[1];
    const std::string temp = out + "." + std::to_string(::getpid()) + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wbx");
    bool ok = f != nullptr && std::fwrite(stream.data.data(), 1, stream.data.size(), f) == stream.data.size();
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "qvr-bench iso-head: cannot write %s\n", out.c_str());
        return 2;
    }
    std::printf("%zu bytes, primary root in block %u, supplementary root in block %u\n", stream.data.size(),
                head.directories1[0], head.directories2[0]);
    return 0;
}
