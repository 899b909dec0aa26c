// What TAR and ZIP archives keep of a file besides its bytes, as the common makers store it: its
// permission bits (extracted without the set-user-ID bit, less the umask) and its modification
// time (to the nanosecond where the format holds it).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "foreign_helpers.h"

namespace quindrell::testing::foreign {
namespace {

// Sets the time zone and the umask of this process for one test.
class ZoneAndMask {
public:
    ZoneAndMask(const char* zone, mode_t mask) {
        if (const char* z = std::getenv("TZ")) oldZone_ = z;
        ::setenv("TZ", zone, 1);
        ::tzset();
        oldMask_ = ::umask(mask);
    }
    ~ZoneAndMask() {
        if (oldZone_) ::setenv("TZ", oldZone_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        ::umask(oldMask_);
    }

private:
    std::optional<std::string> oldZone_;
    mode_t oldMask_ = 0;
};

TEST(ForeignAttributes, ModesAndTimesAsEachMakerStoresThem) {
    // DOS times are local time: a zone nine hours from UTC tells local from universal time. The
    // makers run under it too (python writes its DOS times in it).
    const ZoneAndMask env("Asia/Tokyo", 027);
    TempDir work;
    const struct {
        const char* name;
        mode_t mode;
    } files[] = {{"run.sh", 0755}, {"suid", 04755}, {"ro.txt", 0444}, {"plain.txt", 0604}};
    for (const auto& f : files) {
        writeFile(work / "t" / f.name, std::string("content of ") + f.name);
        ASSERT_EQ(::chmod((work / "t" / f.name).c_str(), f.mode), 0);
    }
    // 5 April 2003 06:07:08.1234567 UTC: an even second (DOS times count in two seconds).
    constexpr std::int64_t kSeconds = 1049522828;
    sh("cd " + q(work / "t") + " && TZ=UTC touch -d '2003-04-05 06:07:08.1234567' *");

    const struct {
        const char* what;
        const char* archive;
        const char* make;  // run in the folder of the files
        long nanoseconds;  // what the format keeps of the fraction
    } makers[] = {
        {"GNU tar", "g.tar", "tar --format=gnu -cf ../g.tar *", 0},
        {"GNU tar pax in gzip", "p.tgz", "tar --format=posix -czf ../p.tgz *", 123456700},
        {"bsdtar pax in bzip2", "b.tbz2", "bsdtar --format=pax -cjf ../b.tbz2 *", 123456700},
        {"Info-ZIP", "i.zip", "zip -q ../i.zip *", 0},
        {"7z", "s.zip", "7z a -tzip ../s.zip * > /dev/null", 123456700},
        {"python's DOS times", "py.zip",
         "/usr/bin/python3 -c \"import zipfile, os\nz = zipfile.ZipFile('../py.zip', 'w')\n"
         "for n in sorted(os.listdir('.')): z.write(n)\nz.close()\"",
         0},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.what);
        sh("cd " + q(work / "t") + " && " + m.make);
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        ASSERT_TRUE(listInto(s, work / m.archive, dialogs));
        const fs::path out = work / (std::string("out-") + m.archive);
        const Extracted e = extractAll(s, out);
        EXPECT_EQ(e.result.filesWritten, 4u) << e.logText();
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            struct stat st {};
            ASSERT_EQ(::stat((out / f.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, f.mode & 0777 & ~027u);
            EXPECT_EQ(st.st_mtim.tv_sec, kSeconds);
            EXPECT_EQ(st.st_mtim.tv_nsec, m.nanoseconds);
            EXPECT_EQ(readFile(out / f.name), std::string("content of ") + f.name);
        }
    }
}

// An archive that stores no mode (a ZIP written on another system) leaves the file as it is made:
// 0666 less the umask.
TEST(ForeignAttributes, NoStoredModeLeavesTheUmasksMode) {
    const ZoneAndMask env("UTC", 022);
    TempDir work;
    sh("cd " + q(work.path()) + " && /usr/bin/python3 -c \"import zipfile\nz = zipfile.ZipFile('dos.zip', 'w')\n"
       "i = zipfile.ZipInfo('a.txt', (1999, 12, 31, 23, 59, 58)); i.create_system = 0; i.external_attr = 0x20\n"
       "z.writestr(i, b'dos'); z.close()\"");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "dos.zip", dialogs));
    const Extracted e = extractAll(s, work / "out");
    struct stat st {};
    ASSERT_EQ(::stat((work / "out" / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684798);  // 1999-12-31 23:59:58 UTC
}

}  // namespace
}  // namespace quindrell::testing::foreign
