// ISO 9660 images made by genisoimage (Joliet, Rock Ridge, levels 1 to 4) and xorriso: listed and
// extracted as pycdlib reads them (Joliet names when the image has them). Then damaged structures,
// which are result 3 and never a crash; damaged records inside directories, read past and reported
// (bsdtar, which reads the intact Rock Ridge tree, says what the files are); sizes declared far
// beyond the data, read a piece at a time; a large directory, a file cut short, a file and a folder
// of the same name, and a file of 4.5 GiB in several extents when the disk has room for it.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <span>
#include <sstream>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/extract/extract_messages.h"
#include "core/extract/foreign_listing.h"
#include "foreign_helpers.h"
#include "core/formats/iso_head_writer.h"
#include "core/formats/iso_reader.h"

namespace quindrell::testing::foreign {
namespace {

struct Maker {
    const char* what;
    const char* make;  // run in the work folder with the tree "t"; writes i.iso
};

const Maker kMakers[] = {
    {"genisoimage Joliet and Rock Ridge", "genisoimage -quiet -J -R -joliet-long -o i.iso t"},
    {"genisoimage Joliet", "genisoimage -quiet -J -o i.iso t"},
    {"genisoimage level 1", "genisoimage -quiet -iso-level 1 -o i.iso t"},
    {"genisoimage level 2", "genisoimage -quiet -iso-level 2 -o i.iso t"},
    {"genisoimage level 3 with Joliet", "genisoimage -quiet -iso-level 3 -J -o i.iso t"},
    {"genisoimage level 4", "genisoimage -quiet -iso-level 4 -o i.iso t"},
    {"xorriso Joliet", "xorriso -as mkisofs -quiet -J -joliet-long -o i.iso t"},
    {"xorriso Rock Ridge only", "xorriso -outdev i.iso -map t / > /dev/null 2>&1"},
};

TEST(ForeignIso, EveryMakerListsAndExtractsAsPycdlibReads) {
    for (const Maker& m : kMakers) {
        SCOPED_TRACE(m.what);
        TempDir work;
        makeTree(work / "t");
        sh("cd " + q(work.path()) + " && " + m.make, true);
        const fs::path image = work / "i.iso";
        ASSERT_TRUE(fs::exists(image));

        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        ASSERT_TRUE(listInto(s, image, dialogs));
        EXPECT_EQ(rowsOf(s), oracle("iso " + q(image) + " " + q(work / "ref")));
        EXPECT_EQ(s.TIPO_ARCHIVO, archive::ArchiveKind::Iso);
        EXPECT_EQ(s.TAM_COMPRIMIDO, static_cast<std::int64_t>(fs::file_size(image)));

        const Extracted e = extractAll(s, work / "ours");
        EXPECT_EQ(e.result.state, extract::ExtractionState::Finished) << e.logText();
        EXPECT_EQ(e.result.filesWritten, s.FICHEROS.size()) << e.logText();
        EXPECT_EQ(differences(work / "ours", work / "ref"), "");
    }
}

// Byte patches of a genisoimage -J image of a small tree.
struct Image {
    std::string bytes;
    std::uint32_t le32(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    void put32(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    std::size_t pathTable() const { return std::size_t{2048} * le32(32768 + 140); }
    std::size_t rootDirectory() const { return std::size_t{2048} * le32(32768 + 156 + 2); }
};

int readerResult(const std::string& bytes) {
    common::MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    formats::TISO_FOR iso;
    return formats::ISO_LEER_ISO(src, iso);
}

TEST(ForeignIso, DamagedStructuresAreResultThree) {
    TempDir work;
    writeFile(work / "t" / "a.txt", "a");
    writeFile(work / "t" / "sub" / "b.txt", "b");
    sh("cd " + q(work.path()) + " && genisoimage -quiet -J -o i.iso t");
    Image good{readFile(work / "i.iso")};
    ASSERT_EQ(readerResult(good.bytes), formats::ISO_OK);

    struct Case {
        const char* what;
        void (*patch)(Image&);
        int result;
    };
    const Case cases[] = {
        {"block size 0", [](Image& i) { i.bytes[32768 + 128] = i.bytes[32768 + 129] = 0; }, formats::ISO_DAMAGED},
        {"path table larger than the image", [](Image& i) { i.put32(32768 + 132, 0x7FFFFFF0); }, formats::ISO_DAMAGED},
        {"path table beyond the end", [](Image& i) { i.put32(32768 + 140, 0x00FFFFFF); }, formats::ISO_DAMAGED},
        {"parent number out of range",
         [](Image& i) {
             const std::size_t second = i.pathTable() + 10;  // the root's record is 10 bytes long
             i.bytes[second + 6] = 0x7F;
         },
         formats::ISO_DAMAGED},
        {"directory beyond the end", [](Image& i) { i.put32(i.pathTable() + 2, 0x00FFFFFF); }, formats::ISO_DAMAGED},
        {"second sector not CD001 after a good one", [](Image& i) { i.bytes[34816 + 1] = 'X'; }, formats::ISO_INVALID},
        {"first descriptor not CD001", [](Image& i) { i.bytes[32768 + 1] = 'X'; i.bytes[34816] = 9; }, formats::ISO_DAMAGED},
        {"cut to 34,999 bytes", [](Image& i) { i.bytes.resize(34999); }, formats::ISO_TOO_SMALL},
        {"35,000 bytes without descriptors", [](Image& i) { i.bytes.assign(35000, '\0'); }, formats::ISO_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = good;
        c.patch(img);
        EXPECT_EQ(readerResult(img.bytes), c.result);
    }

    // Through the listing: the message of the result.
    Image cut = good;
    cut.bytes[32768 + 128] = cut.bytes[32768 + 129] = 0;
    writeFile(work / "bad.iso", cut.bytes);
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::ISO_ERR_003)));
    EXPECT_FALSE(listInto(s, work / "bad.iso", dialogs));
    EXPECT_TRUE(dialogs.allAnswered());
}

// Byte patches inside the Joliet directories of a genisoimage -J -R image. Each damaged folder is
// named in the log and the job ends damaged; what could be read is extracted as bsdtar extracts it
// from the Rock Ridge tree, which the patches leave alone: every file, unless the patch destroyed
// the records themselves.
// The bytes of every file below a folder, sorted.
std::vector<std::string> contentsOf(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(readFile(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ForeignIso, DamagedRecordsAreReadPastAndReported) {
    TempDir work;
    writeFile(work / "t" / "a.txt", "a");
    for (int i = 1; i <= 3; ++i) writeFile(work / "t" / "sub" / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    for (int i = 0; i < 100; ++i)  // four sectors of records
        writeFile(work / "t" / "many" / ("a-rather-long-name-" + std::to_string(i)), std::to_string(i));
    sh("cd " + q(work.path()) + " && genisoimage -quiet -J -R -o i.iso t");
    const std::string good = readFile(work / "i.iso");
    common::MemorySource src({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
    formats::TISO_FOR iso;
    ASSERT_EQ(formats::ISO_LEER_ISO(src, iso), formats::ISO_OK);
    ASSERT_TRUE(iso.secondSetInUse);
    auto folder = [&](const std::string& path) {
        for (const auto& d : iso.directories2)
            if (d.fullPath == path) return std::size_t{2048} * d.extent;
        ADD_FAILURE() << path;
        return std::size_t{0};
    };
    const std::size_t sub = folder("sub"), root = folder(""), many = folder("many");
    // In sub: "." at 0, ".." at 34, f1.txt at 68 (46 bytes long), f2.txt at 114.
    ASSERT_EQ(good[sub + 68], 46);

    struct Case {
        std::string what;
        std::function<void(std::string&)> patch;
        std::string place;  // the folder named in the log
        bool whole;         // every file is extracted under its Joliet name
    };
    std::vector<Case> cases = {
        {"\".\" record of length 0", [&](std::string& b) { b[sub] = 0; }, "sub", true},
        {"root's \".\" record of length 0", [&](std::string& b) { b[root] = 0; }, "/", true},
        {"\".\" data length 0", [&](std::string& b) { std::memset(&b[sub + 10], 0, 8); }, "sub", true},
        {"length byte 0", [&](std::string& b) { b[sub + 68] = 0; }, "sub", true},
        {"file flagged as a folder", [&](std::string& b) { b[sub + 68 + 25] |= 2; }, "sub", false},
        {"second sector zeroed", [&](std::string& b) { std::memset(&b[many + 2048], 0, 2048); }, "many", false},
    };
    for (int bit = 0; bit < 8; ++bit)
        cases.push_back({"length bit " + std::to_string(bit), [&, bit](std::string& b) { b[sub + 68] ^= 1 << bit; }, "sub", true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        std::string bytes = good;
        c.patch(bytes);
        writeFile(run / "m.iso", bytes);
        sh("mkdir " + q(run / "ref") + " && bsdtar -xf " + q(run / "m.iso") + " -C " + q(run / "ref"));
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedPastDamage)));
        ASSERT_TRUE(listInto(s, run / "m.iso", dialogs));
        EXPECT_TRUE(dialogs.allAnswered());
        const Extracted e = extractAll(s, run / "ours");
        EXPECT_EQ(e.result.damagedFiles, 1u) << e.logText();
        EXPECT_NE(e.logText().find(extract::ownText(extract::foreign_msg::DamagedPlace, {c.place})), std::string::npos)
            << e.logText();
        const std::string diff = differences(run / "ours", run / "ref");
        if (c.whole) {
            EXPECT_EQ(diff, "");
            EXPECT_EQ(s.FICHEROS.size(), 104u);
        } else {
            // The files whose Joliet records are lost come from the primary tree, under their
            // ISO 9660 names: every file is there with its bytes, and none is different.
            EXPECT_NE(diff, "");
            EXPECT_EQ(diff.find(" differ"), std::string::npos) << diff;
            EXPECT_EQ(contentsOf(run / "ours"), contentsOf(run / "ref"));
        }
    }
}

// An image of 4.4 GB whose path tables and directories declare some 4 GB, the bytes past its
// structures all zero (as a sparse file of a few hundred kilobytes reads): listed as the intact
// image, reading less than a megabyte.
TEST(ForeignIso, HugeDeclaredSizesAreReadAPieceAtATime) {
    struct Apparent final : common::ByteSource {
        std::string bytes;
        std::uint64_t read = 0;
        std::uint64_t size() const override { return 4400000000ull; }
        bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
            if (!contains(offset, out.size())) return false;
            read += out.size();
            std::memset(out.data(), 0, out.size());
            if (offset < bytes.size())
                std::memcpy(out.data(), bytes.data() + offset, std::min<std::uint64_t>(out.size(), bytes.size() - offset));
            return true;
        }
    };
    TempDir work;
    writeFile(work / "t" / "a.txt", "a");
    writeFile(work / "t" / "sub" / "b.txt", "b");
    sh("cd " + q(work.path()) + " && genisoimage -quiet -J -o i.iso t");
    Apparent image;
    image.bytes = readFile(work / "i.iso");
    formats::TISO_FOR intact;
    ASSERT_EQ(formats::ISO_LEER_ISO(image, intact), formats::ISO_OK);

    auto put32both = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            image.bytes[at + i] = static_cast<char>(v >> (8 * i));
            image.bytes[at + 7 - i] = static_cast<char>(v >> (8 * i));
        }
    };
    const std::uint32_t huge = 0xF0000000u;
    for (std::size_t descriptor : {32768u, 34816u}) {
        put32both(descriptor + 132, huge);        // path table size
        put32both(descriptor + 156 + 10, huge);   // the root's record
    }
    for (const auto* dirs : {&intact.directories1, &intact.directories2})
        for (const auto& d : *dirs) put32both(std::size_t{2048} * d.extent + 10, huge);  // each "." record
    formats::TISO_FOR iso;
    image.read = 0;
    EXPECT_EQ(formats::ISO_LEER_ISO(image, iso), formats::ISO_OK);
    EXPECT_LT(image.read, 1u << 20);
    ASSERT_EQ(iso.files().size(), intact.files().size());
    for (std::size_t i = 0; i < iso.files().size(); ++i) EXPECT_EQ(iso.files()[i].path, intact.files()[i].path);
}

// A path table whose folders nest deeper than any path a file system takes is refused, before its
// paths (each holding all its parents' names) can grow with the square of the folders' number.
TEST(ForeignIso, FolderChainsLongerThanAnyPathAreDamage) {
    for (const int depth : {400, 3000}) {
        SCOPED_TRACE(depth);
        formats::iso::IsoHead head;
        for (int i = 1; i <= depth; ++i) head.directories.push_back({"FOLDER" + std::to_string(i % 10), static_cast<std::uint16_t>(i)});
        formats::iso::ByteStream out;
        const std::tm now{};
        formats::iso::ISO_CREAR_CABECERA(head, out, "SYSTEM", "VOLUME", 0, now);
        out.data.resize(std::max<std::size_t>(out.data.size(), 40000));
        common::MemorySource src(out.data);
        formats::TISO_FOR iso;
        const int result = formats::ISO_LEER_ISO(src, iso);
        if (depth * 8 < 4095) {
            EXPECT_EQ(iso.directories1.size(), static_cast<std::size_t>(depth + 1));
        } else {
            EXPECT_EQ(result, formats::ISO_DAMAGED);
            EXPECT_LT(iso.directories1.size(), 520u);
        }
    }
}

// A file "abc" and a folder "ABC" share the name "ABC" in the primary names: the folder's files go
// to "ABC.dir" (the folders below it too), the file stays "ABC".
TEST(ForeignIso, FolderNamedLikeAFileGoesToDotDir) {
    TempDir work;
    writeFile(work / "t" / "abc", "the file");
    writeFile(work / "t" / "ABC" / "x.txt", "in the folder");
    writeFile(work / "t" / "ABC" / "SUB" / "y.txt", "further down");
    sh("cd " + q(work.path()) + " && genisoimage -quiet -o i.iso t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "i.iso", dialogs));
    EXPECT_EQ(rowsOf(s), "8\tABC\n12\tABC/SUB/Y.TXT\n13\tABC/X.TXT\n");
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 3u) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, 0u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / "ABC"), "the file");
    EXPECT_EQ(readFile(work / "out" / "ABC.dir" / "X.TXT"), "in the folder");
    EXPECT_EQ(readFile(work / "out" / "ABC.dir" / "SUB" / "Y.TXT"), "further down");
}

// xorriso leaves out of the Joliet tree what its Joliet rules cannot name (paths over 240 bytes),
// while the primary tree holds everything. Those files are listed and extracted under their
// primary names: in the Joliet folder their primary folder matches, or under their primary path
// where the whole folder is left out. Of the empty files, the one left out is told by its name.
TEST(ForeignIso, FilesTheJolietTreeLeavesOutComeFromThePrimaryTree) {
    TempDir work;
    const std::string p = "project_" + std::string(40, 'x');
    const std::string d(60, 'd');
    const fs::path in = work / "t" / p / p;
    writeFile(in / "keep.txt", "keep");
    writeFile(in / "e", "");
    writeFile(in / ("a_rather_long_file_name_" + std::string(20, 'y') + ".txt"), "lost");
    writeFile(in / ("empty_long_file_name_" + std::string(20, 'y')), "");
    writeFile(work / "t" / d / d / "inner.txt", "inner");
    const std::string warnings = sh("cd " + q(work.path()) + " && xorriso -as mkisofs -J -o i.iso t");
    EXPECT_NE(warnings.find("Joliet"), std::string::npos) << warnings;
    const std::string pycdlib = oracle("iso " + q(work / "i.iso") + " -");
    EXPECT_EQ(pycdlib.find("inner"), std::string::npos) << "the Joliet tree holds every file";

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "i.iso", dialogs));
    const std::string folder = p + "/" + p + "/";
    EXPECT_EQ(rowsOf(s), "5\tDDDDDDDD/DDDDDDDD/INNER.TXT\n4\t" + folder + "A_RATHER.TXT\n0\t" + folder + "EMPTY_LO\n0\t" +
                             folder + "e\n4\t" + folder + "keep.txt\n");
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 5u) << e.logText();
    EXPECT_EQ(e.result.damagedFiles + e.result.filesSkipped, 0u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / folder / "A_RATHER.TXT"), "lost");
    EXPECT_EQ(readFile(work / "out" / "DDDDDDDD" / "DDDDDDDD" / "INNER.TXT"), "inner");
}

// ISO 9660:1999 (level 4) names have no version: a ";" is part of the name, and so is a "\\".
TEST(ForeignIso, Level4NamesKeepTheirSemicolonsAndBackslashes) {
    TempDir work;
    writeFile(work / "t" / "semi;colon", "one");
    writeFile(work / "t" / "semi;other", "two");
    writeFile(work / "t" / "back\\slash.txt", "bs");
    sh("cd " + q(work.path()) + " && genisoimage -quiet -iso-level 4 -o i.iso t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "i.iso", dialogs));
    EXPECT_EQ(rowsOf(s), "2\tback\\slash.txt\n3\tsemi;colon\n3\tsemi;other\n");
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 3u) << e.logText();
    EXPECT_EQ(differences(work / "out", work / "t"), "");
}

TEST(ForeignIso, SupplementaryDescriptorCountsAsJolietOnlyByItsEscapes) {
    TempDir work;
    writeFile(work / "t" / "MixedCase.txt", "m");
    sh("cd " + q(work.path()) + " && genisoimage -quiet -J -o i.iso t");
    std::string bytes = readFile(work / "i.iso");
    common::MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    formats::TISO_FOR iso;
    ASSERT_EQ(formats::ISO_LEER_ISO(src, iso), formats::ISO_OK);
    ASSERT_EQ(iso.files().size(), 1u);
    EXPECT_EQ(iso.files()[0].path, "MixedCase.txt");
    bytes[34816 + 90] = 'X';  // "%/X" names no Joliet level
    common::MemorySource src2({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_EQ(formats::ISO_LEER_ISO(src2, iso), formats::ISO_OK);
    EXPECT_FALSE(iso.secondSetInUse);
    EXPECT_EQ(iso.files()[0].path, "MIXEDCAS.TXT");
}

TEST(ForeignIso, LargeDirectoriesAreListedWholeAndCutFilesAreErrors) {
    TempDir work;
    for (int i = 0; i < 6000; ++i) writeFile(work / "t" / "many" / ("file-number-" + std::to_string(i) + ".txt"), "");
    writeFile(work / "t" / "zlast.bin", std::string(200000, 'z'));
    sh("cd " + q(work.path()) + " && genisoimage -quiet -J -o i.iso t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "i.iso", dialogs));
    EXPECT_EQ(s.FICHEROS.size(), 6001u);  // the folder's records take far more than 250,000 bytes

    // The image loses its last bytes: the file whose data lay there is an error, not stale bytes.
    std::string bytes = readFile(work / "i.iso");
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < s.FICHEROS.size(); ++i)
        if (s.FICHEROS[i].NOMBRE == "zlast.bin") last = i;
    common::MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    formats::TISO_FOR iso;
    ASSERT_EQ(formats::ISO_LEER_ISO(src, iso), formats::ISO_OK);
    std::uint64_t at = 0;
    for (const auto& f : iso.files())
        if (f.path == "zlast.bin") at = std::uint64_t{2048} * f.firstBlock;
    ASSERT_GT(at, 0u);
    writeFile(work / "i.iso", bytes.substr(0, at + 1000));
    const Extracted e = extractValues(s, work / "out", {last});
    EXPECT_EQ(e.result.damagedFiles, 1u) << e.logText();
    EXPECT_NE(e.logText().find(std::string(common::DT(extract::foreign_msg::CutShortInFile))), std::string::npos);
}

TEST(ForeignIso, FileOf4_5GiBInSeveralExtentsExtractsWhole) {
    TempDir work;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(work.path().c_str(), &st), 0);
    const std::uint64_t size = 4608ull << 20;  // 4.5 GiB
    if (static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < 3 * size)
        GTEST_SKIP() << "not enough free disk space for two copies of a 4.5 GiB file";
    // A sparse file with marks at both ends and across the 4 GiB boundary.
    sh("cd " + q(work.path()) + " && mkdir t && truncate -s 4608M t/big && printf head | dd of=t/big conv=notrunc 2>/dev/null"
       " && printf edge | dd of=t/big bs=1 seek=4294967294 conv=notrunc 2>/dev/null"
       " && printf tail | dd of=t/big bs=1 seek=4831838204 conv=notrunc 2>/dev/null"
       " && xorriso -as mkisofs -quiet -iso-level 3 -J -o i.iso t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "i.iso", dialogs));
    ASSERT_EQ(s.FICHEROS.size(), 1u);
    EXPECT_EQ(s.FICHEROS[0].TAM, static_cast<std::int64_t>(size));
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(sh("cmp " + q(work / "t" / "big") + " " + q(work / "out" / "big") + " && echo same"), "same\n");
}

}  // namespace
}  // namespace quindrell::testing::foreign
