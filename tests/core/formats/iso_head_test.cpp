// The head of an ISO 9660 image: read back by isoinfo and by pycdlib's own record parsers (which
// check every both-byte-order field), and laid out block by block as the writer promises.

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "core/formats/iso_head_writer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quindrell::formats::iso;
using quindrell::testing::runCommand;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

namespace {

// Heads of ISO 9660 images are built in memory by ISO_CREAR_CABECERA and checked from two sides:
// the bytes and the positions left in IsoHead, and what outside readers print once the bytes are
// saved to a file. Folders must be put in the IsoHead lists before the call, while table sizes,
// table positions and root blocks are read from it afterwards. The time is fixed so that the dates
// in the descriptor can be compared byte for byte.
std::tm fixedNow() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 stand for December 2026, which the
    // descriptor spells as 202612.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 9;
    t.tm_min = 8;
    t.tm_sec = 7;
    return t;
}

// Parses the head with pycdlib's descriptor and directory-record classes and its path-table
// records, and prints what they read.
const char* kReader = R"PY(
import struct, sys
from pycdlib import headervd, dr, path_table_record
d = open(sys.argv[1], 'rb').read()
sec = lambda n: d[n * 2048:(n + 1) * 2048]
for n, t in ((16, 1), (17, 2)):
    vd = headervd.PrimaryOrSupplementaryVD(t)
    vd.parse(sec(n), n)
    enc = 'ascii' if t == 1 else 'utf-16-be'
    print('vd', t, repr(vd.system_identifier.decode(enc)), repr(vd.volume_identifier.decode(enc)),
          vd.space_size, vd.path_tbl_size, vd.path_table_location_le, vd.path_table_location_be,
          vd.root_dir_record.extent_location(), vd.root_dir_record.data_length,
          vd.application_identifier.text.decode(enc).strip())
    sizes = [vd.path_tbl_size, vd.path_tbl_size]
    for loc, fmt in ((vd.path_table_location_le, '<BBLH'), (vd.path_table_location_be, '>BBLH')):
        table = d[loc * 2048:loc * 2048 + vd.path_tbl_size]
        o = 0
        while o < len(table):
            n_id, xa, extent, parent = struct.unpack_from(fmt, table, o)
            ident = table[o + 8:o + 8 + n_id]
            print('pt', t, fmt[0], ident.hex(), extent, parent)
            o += 8 + n_id + (n_id % 2)
    root = vd.root_dir_record.extent_location()
    dot = dr.DirectoryRecord()
    dot.parse(vd, sec(root)[:34], None)
    dotdot = dr.DirectoryRecord()
    dotdot.parse(vd, sec(root)[34:68], dot)
    print('root', t, dot.extent_location(), dot.data_length, dot.file_flags, dot.file_ident.hex(),
          dotdot.extent_location(), dotdot.file_ident.hex())
br = headervd.BootRecord()
br.parse(sec(18), 18)
print('boot', br.boot_system_identifier.rstrip(b'\0').decode())
headervd.VolumeDescriptorSetTerminator().parse(sec(19), 19)
print('end')
)PY";

// The image must already be on disk, and the script is written beside it. An exception in a
// pycdlib parser ends Python with a nonzero status, and 2>&1 brings its traceback into the failure
// message. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string readBack(const fs::path& image) {
    const fs::path script = image.parent_path() / "reader.py";
    writeFile(script, kReader);
    int status = -1;
    const std::string out = runCommand("/usr/bin/python3 '" + script.string() + "' '" + image.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Takes byte offsets, with `to` excluded. Nothing checks them against the vector, so callers make
// sure of its size first.
bool allZero(const std::vector<std::uint8_t>& d, std::size_t from, std::size_t to) {
    return std::all_of(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Only a root directory: 27 sectors, tables of 10 bytes in blocks 21 to 24, roots in 25 and 26.
TEST(IsoHead, RootOnlyHeadReadByIsoinfoAndPycdlib) {
    TempDir dir;
    IsoHead head;
    ByteStream out;
    EXPECT_EQ(ISO_CREAR_CABECERA(head, out, "Linux sys", "Mi Volumen", 27 * 2048, fixedNow()), 0);
    // 16 empty sectors, 4 descriptors (16 to 19), the empty block 20, 4 path tables and 2 root
    // directories make 27. It is an ASSERT because the lines below index into these bytes.
    ASSERT_EQ(out.data.size(), 27u * 2048);
    EXPECT_EQ(out.position, out.data.size());
    EXPECT_TRUE(allZero(out.data, 0, 16 * 2048));
    EXPECT_TRUE(allZero(out.data, 20 * 2048, 21 * 2048));
    // Path table positions are kept in bytes, whereas directories1 and directories2 hold block
    // numbers.
    EXPECT_EQ(head.primaryLPosition, 21u * 2048);
    EXPECT_EQ(head.supplementaryMPosition, 24u * 2048);
    EXPECT_EQ(head.directories1[0], 25u);
    EXPECT_EQ(head.directories2[0], 26u);
    const std::uint8_t* pvd = out.data.data() + 16 * 2048;
    // Creation date at offset 813: 14 digits, two more for hundredths of a second, and a binary
    // time zone byte. That zero is appended as a char, since a string literal would be cut short
    // at it. The expiration date at 847 is unset, which is written as sixteen '0' digits and a
    // zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 813), 17), std::string("20261217090807") + "00" + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 847), 17), std::string(16, '0') + '\0');
    // The root's directory record starts at 156 in the descriptor, and its date at byte 18 of the
    // record.
    EXPECT_EQ(pvd[156 + 18], 126);  // recording date of the root: years since 1900
    EXPECT_TRUE(allZero(out.data, 16 * 2048 + 882, 17 * 2048));
    EXPECT_TRUE(allZero(out.data, 16 * 2048 + 88, 16 * 2048 + 120));  // no escape sequences

    const fs::path image = dir / "head.iso";
    writeFile(image, std::string(out.data.begin(), out.data.end()));
    const std::string info = runCommand("isoinfo -d -i '" + image.string() + "' 2>&1");
    EXPECT_NE(info.find("System id: LINUX SYS\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume id: MI VOLUMEN\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: 27\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Logical block size is: 2048\n"), std::string::npos) << info;
    EXPECT_NE(info.find("El Torito VD version 1 found"), std::string::npos) << info;

    const std::string read = readBack(image);
    // The primary set holds the names in capitals, padded with blanks to 32 characters. After them
    // come the volume size in blocks, the table size, the L and M table blocks, and the root's
    // block and length.
    EXPECT_NE(read.find("vd 1 'LINUX SYS                       ' 'MI VOLUMEN                      ' 27 10 21 22 25 2048 QUINDRELL ARCHIVER\n"),
              std::string::npos) << read;
    // The same 32-byte fields hold only 16 characters here, because each takes two bytes; the case
    // is kept.
    EXPECT_NE(read.find("vd 2 'Linux sys       ' 'Mi Volumen      ' 27 10 23 24 26 2048 QUINDRELL ARCHIVER\n"),
              std::string::npos) << read;
    // The root is its own parent, number 1. Its "." (identifier 00) and ".." (01) both point to
    // the root's block, and flag 2 marks a directory.
    for (const char* line : {"pt 1 < 00 25 1\n", "pt 1 > 00 25 1\n", "pt 2 < 00 26 1\n", "pt 2 > 00 26 1\n",
                             "root 1 25 2048 2 00 25 01\n", "root 2 26 2048 2 00 26 01\n",
                             "boot EL TORITO SPECIFICATION\n", "end\n"})
        EXPECT_NE(read.find(line), std::string::npos) << line << read;
}

// A folder with a blank in its name, and enough folders that a table passes one sector.
TEST(IsoHead, FolderNamesInBothSetsAndTablesLongerThanASector) {
    TempDir dir;
    IsoHead head;
    // Entry 0 of the three lists is the root, so this folder is entry 1 in each, with parent 1 for
    // the root. The final backslash does not reach the tables.
    head.directories.push_back({"My Folder\\", 1});
    head.directories1.push_back(40);
    head.directories2.push_back(41);
    ByteStream out;
    ISO_CREAR_CABECERA(head, out, "s", "v", 50 * 2048, fixedNow());
    // A record is 8 bytes plus the identifier, padded to an even length. The root takes 8 + 1 + 1
    // = 10.
    EXPECT_EQ(head.primaryPathTableSize, 10u + 8 + 10);       // MY_FOLDER and a padding byte
    EXPECT_EQ(head.supplementaryPathTableSize, 10u + 8 + 18);  // UCS-2, no padding byte
    const fs::path image = dir / "folder.iso";
    writeFile(image, std::string(out.data.begin(), out.data.end()));
    const std::string read = readBack(image);
    for (const char* line : {"pt 1 < 4d595f464f4c444552 40 1\n", "pt 1 > 4d595f464f4c444552 40 1\n",
                             "pt 2 < 004d007900200046006f006c006400650072 41 1\n",
                             "pt 2 > 004d007900200046006f006c006400650072 41 1\n"})
        EXPECT_NE(read.find(line), std::string::npos) << line << read;

    // 2,050 bytes of primary table (and 2,458 of supplementary) take two sectors each, and
    // everything after them moves.
    IsoHead many;
    // The root stays as entry 0. Each added AB takes 8 + 2 bytes, or 8 + 4 in UCS-2: 10 + 204 * 10
    // = 2050 and 10 + 204 * 12 = 2458.
    many.directories.resize(1 + 204, Tdirectorio{"AB", 1});
    ByteStream big;
    ISO_CREAR_CABECERA(many, big, "s", "v", 0, fixedNow());
    EXPECT_EQ(many.primaryPathTableSize, 2050u);
    EXPECT_EQ(many.supplementaryPathTableSize, 2458u);
    // The first table fills blocks 21 and 22, so the next starts at 23. Each of the four tables
    // gains a sector, which moves the roots from 25 and 26 to 29 and 30 and the total from 27 to
    // 31.
    EXPECT_EQ(many.primaryMPosition, 23u * 2048);
    EXPECT_EQ(many.supplementaryLPosition, 25u * 2048);
    EXPECT_EQ(many.supplementaryMPosition, 27u * 2048);
    EXPECT_EQ(many.directories1[0], 29u);
    EXPECT_EQ(many.directories2[0], 30u);
    EXPECT_EQ(big.data.size(), 31u * 2048);
}
