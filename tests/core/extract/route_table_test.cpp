// The route table by source and extension, the command-line switches and the volume names.

#include <gtest/gtest.h>

#include "core/extract/open_route.h"
#include "core/formats/foreign_extensions.h"

namespace quindrell::extract {
namespace {

using R = OpenRoute;

// The three routes share one type and the rows fill them by position, so reordering these fields
// would still compile and quietly swap the expected results between sources.
struct RouteRow {
    const char* name;
    R commandLine;
    R extractButton;
    R drop;
};

// Every extension of the table, in mixed case, with the route of each source.
const RouteRow kRows[] = {
    {"a.qvr", R::OwnFormat, R::OwnFormat, R::ExtractButton},
    {"A.QKD2", R::OwnFormat, R::OwnFormat, R::NewArchive},
    {"x.zip", R::Foreign, R::Foreign, R::ExtractButton},
    {"X.ZIP", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.tar", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.tgz", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.tar.gz", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.Bz2", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.tb2", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.tbz2", R::Foreign, R::Foreign, R::ExtractButton},
    {"x.iso", R::Ignore, R::Foreign, R::ExtractButton},
    {"x.rar", R::Ignore, R::OwnFormat, R::ExtractButton},
    {"x.tvz", R::Request, R::OwnFormat, R::NewArchive},
    {"x.tvq", R::Ignore, R::OwnFormat, R::NewArchive},
    {"x.tbz", R::Ignore, R::OwnFormat, R::NewArchive},
    {"notes.txt", R::Ignore, R::OwnFormat, R::NewArchive},
    {"no_extension", R::Ignore, R::OwnFormat, R::NewArchive},
    // The dot of a folder is not an extension of the file.
    {"/tmp/dir.zip/file", R::Ignore, R::OwnFormat, R::NewArchive},
    {"/tmp/dir.x/backup.0001.qvr", R::OwnFormat, R::OwnFormat, R::ExtractButton},
};

// Each row is checked for all three sources. For example, "x.iso" is ignored on the command line,
// yet the extract button opens it as foreign.
TEST(RouteTable, EachSourceAndExtension) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(routeFor(OpenSource::CommandLine, row.name), row.commandLine);
        EXPECT_EQ(routeFor(OpenSource::ExtractButton, row.name), row.extractButton);
        EXPECT_EQ(routeFor(OpenSource::Drop, row.name), row.drop);
        // A drop of one file goes through the list form as well, and it must agree with the
        // single-name answer for that source.
        EXPECT_EQ(routeForDrop({row.name}), row.drop);
    }
}

// The result keeps its dot and is in upper case. A dot in a folder name does not count, a leading
// dot does, and a name ending in a dot gives "." rather than an empty string.
TEST(RouteTable, ExtensionIsTakenFromTheLastDotOfTheFileName) {
    EXPECT_EQ(formats::upperExtension("x.tar.gz"), ".GZ");
    EXPECT_EQ(formats::upperExtension("/a.b/c"), "");
    EXPECT_EQ(formats::upperExtension("/a/.hidden"), ".HIDDEN");
    EXPECT_EQ(formats::upperExtension("name."), ".");
}

TEST(RouteTable, SeveralDroppedFilesAlwaysMakeANewArchive) {
    // Dropped alone, "a.qvr" takes the extract route in the table above; a second file changes
    // that, whatever the extensions are. An empty drop is ignored.
    EXPECT_EQ(routeForDrop({"a.qvr", "b.qvr"}), R::NewArchive);
    EXPECT_EQ(routeForDrop({"a.zip", "b.iso"}), R::NewArchive);
    EXPECT_EQ(routeForDrop({}), R::Ignore);
}

TEST(CommandLine, FirstArgumentOrSwitchWithTheArchiveSecond) {
    // An empty optional means that no path was given. Switches are matched by exact case and only
    // in first place, so "-x" is itself taken as the file.
    struct Case {
        std::vector<std::string> args;
        CommandSwitch sw;
        std::optional<std::string> file;
    } cases[] = {
        {{}, CommandSwitch::None, std::nullopt},
        {{"/data/a b;$(x).qvr"}, CommandSwitch::None, "/data/a b;$(x).qvr"},
        {{" spaced.qvr "}, CommandSwitch::None, " spaced.qvr "},
        {{"-X", "/data/a.qvr"}, CommandSwitch::X, "/data/a.qvr"},
        {{"-Z", "/data/a.zip"}, CommandSwitch::Z, "/data/a.zip"},
        {{"-R", "a.qvr", "ignored"}, CommandSwitch::R, "a.qvr"},
        {{"-Y", "a.qvr"}, CommandSwitch::Y, "a.qvr"},
        {{"-X"}, CommandSwitch::X, std::nullopt},
        {{"-F"}, CommandSwitch::F, std::nullopt},
        {{"-x", "a.qvr"}, CommandSwitch::None, "-x"},
        {{"a.qvr", "-X"}, CommandSwitch::None, "a.qvr"},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, hence the placeholder for the case without
        // arguments.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.switchArg, c.sw);
        EXPECT_EQ(cl.file, c.file);
    }
    // "-F" takes every following argument as a path to wipe, exactly as given.
    const CommandLine wipe = parseCommandLine({"-F", "/d/a b", " x ", "-X"});
    EXPECT_EQ(wipe.switchArg, CommandSwitch::F);
    EXPECT_EQ(wipe.wipePaths, (std::vector<std::string>{"/d/a b", " x ", "-X"}));
    // The paths after "-F" go only into wipePaths, and the trailing "-X" is one of them, not a
    // second switch.
    EXPECT_EQ(wipe.file, std::nullopt);
}

// The second argument is the number expected in the name and the third is the one that replaces
// it. The rest of the name keeps its case.
TEST(VolumeNames, LastOccurrenceReplacedWithoutRegardToCase) {
    EXPECT_EQ(expectedVolumeName("/d/backup.0001.qvr", 1, 2), "/d/backup.0002.qvr");
    // A chosen name that holds the number itself keeps it: the volume number is the last one.
    EXPECT_EQ(expectedVolumeName("/d/a.0001.b.0001.qvr", 1, 2), "/d/a.0001.b.0002.qvr");
    // The two numbers share the dot between them, so a search that skips past its first match
    // would miss the one to replace.
    EXPECT_EQ(expectedVolumeName("/d/photos.0001.0001.qvr", 1, 2), "/d/photos.0001.0002.qvr");
    EXPECT_EQ(expectedVolumeName("/d/BACKUP.0009.QVR", 9, 10), "/d/BACKUP.0010.QVR");
    // The new number need not be the next one: here 2 goes straight to 4.
    EXPECT_EQ(expectedVolumeName("/d/x.0002.qvr", 2, 4), "/d/x.0004.qvr");
    // Four digits are a minimum width, so 9999 grows to five digits instead of being cut.
    EXPECT_EQ(expectedVolumeName("/d/x.9999.qvr", 9999, 10000), "/d/x.10000.qvr");
    // 65536 does not fit in 16 bits; a narrower parameter would wrap it to 0.
    EXPECT_EQ(expectedVolumeName("/d/x.65535.qvr", 65535, 65536), "/d/x.65536.qvr");
    // The folder is never touched, and a name without the number stays as it is.
    EXPECT_EQ(expectedVolumeName("/d.0001./x.qvr", 1, 2), "/d.0001./x.qvr");
    EXPECT_EQ(expectedVolumeName("x.qvr", 1, 2), "x.qvr");
    // Digits without a dot in front of them are part of the name, not a volume number.
    EXPECT_EQ(expectedVolumeName("x0001.qvr", 1, 2), "x0001.qvr");
}

}  // namespace
}  // namespace quindrell::extract
