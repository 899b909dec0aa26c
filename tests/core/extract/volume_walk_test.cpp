// The walk from one volume to the next, on volume sets made by the creation engine and read by the
// QVR reader: a complete set, a missing volume, a wrong file (Ignore, OK) and names that would lead
// the walk back to a volume it has already accepted.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/common/catalogue.h"
#include "core/create/compression_job.h"
#include "core/extract/open_route.h"
#include "core/extract/session_opening.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::extract {
namespace {

namespace fs = std::filesystem;
using platform::Answer;
using testing::ScriptedDialogs;
using testing::TempDir;

// Makes a volume set of `name` from about `bytes` of incompressible data, volumes of `limit` bytes.
std::vector<std::string> makeSet(const fs::path& folder, const std::string& name, std::size_t bytes,
                                 std::int64_t limit, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const fs::path input = folder / ("input" + std::to_string(seed) + ".bin");
    testing::writeFile(input, data);

    create::JobSettings settings;
    settings.outputName = (folder / name).string();
    settings.kind = create::OutputKind::Volumes;
    settings.volumeLimit = limit;
    settings.workers = 4;
    settings.normal.files.push_back({input.string(), input.filename().string()});
    ScriptedDialogs dialogs;
    create::JobServices services;
    services.dialogs = &dialogs;
    create::CompressionJob job(std::move(settings), services);
    job.start();
    job.wait();
    const create::JobResult r = job.result();
    EXPECT_EQ(r.state, create::JobState::Finished) << r.detail;
    return r.outputs;
}

class VolumeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ESP);
        volumes = makeSet(dir.path(), "backup.qvr", 300000, 140000, 1);
        ASSERT_EQ(volumes.size(), 3u);
        EXPECT_EQ(fs::path(volumes[0]).filename(), "backup.0001.qvr");
        EXPECT_EQ(fs::path(volumes[2]).filename(), "backup.0003.qvr");
        texts.caption = "Quindrell200X v2.1";
        texts.text1 = std::string(common::DT(common::msg::QKD_TEXT1));
        texts.text2 = std::string(common::DT(common::msg::QKD_TEXT2));
        texts.text3 = std::string(common::DT(common::msg::QKD_TEXT3));
        texts.text4 = std::string(common::DT(common::msg::QKD_TEXT4));
        texts.filter = "archives (*.qvr)";
    }
    bool open(OpenSource source, const std::string& name) {
        extract::ReaderUi ui;
        ui.dialogs = &dialogs;
        extract::SessionOpening opening(session, ui);
        return openOwnFormat(opening, dialogs, source, name, texts);
    }
    std::vector<std::uint16_t> volumesRead() const {
        std::vector<std::uint16_t> out{session.QVR.VOLUMEN};
        for (std::int32_t i = 2; i <= session.NUM_PARTES; ++i) out.push_back(session.MULTI_QVR[i].VOLUMEN);
        return out;
    }
    std::string refusalText(const std::string& candidate, const std::string& cur) const {
        return texts.text2 + "\"" + candidate + "\"" + texts.text3 + "\"" + cur + "\"" + texts.text4;
    }

    TempDir dir;
    ScriptedDialogs dialogs;
    archive::ArchiveSession session;
    VolumeWalkTexts texts;
    std::vector<std::string> volumes;
};

TEST_F(VolumeWalk, ThreeVolumesFromEitherSourceWithoutADialog) {
    for (OpenSource source : {OpenSource::CommandLine, OpenSource::ExtractButton}) {
        EXPECT_TRUE(open(source, volumes[0]));
        EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1, 2, 3}));
        EXPECT_EQ(session.TIPO_ARCHIVO, archive::ArchiveKind::Own);
        EXPECT_FALSE(session.MULTI_QVR[3].CONTINUA);
    }
    EXPECT_TRUE(dialogs.asked().empty());
    EXPECT_TRUE(dialogs.fileRequests().empty());
}

TEST_F(VolumeWalk, MissingVolumeAsksWithTheTitledDialog) {
    fs::create_directory(dir / "elsewhere");
    const std::string moved = (dir / "elsewhere" / "renamed.0002.qvr").string();
    fs::rename(volumes[1], moved);

    // Extract button: the dialog is preset to the expected name; cancelling shows volume 1 alone.
    dialogs.expectFile(std::nullopt);
    EXPECT_TRUE(open(OpenSource::ExtractButton, volumes[0]));
    ASSERT_EQ(dialogs.fileRequests().size(), 1u);
    EXPECT_EQ(dialogs.fileRequests()[0].title, "Indique el siguiente archivo a procesar...");
    EXPECT_EQ(dialogs.fileRequests()[0].presetName, "backup.0002.qvr");
    EXPECT_EQ(dialogs.fileRequests()[0].filter, texts.filter);
    EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1}));

    // Command line: the same dialog without a preset name; cancelling ends the whole opening.
    dialogs.expectFile(std::nullopt);
    EXPECT_FALSE(open(OpenSource::CommandLine, volumes[0]));
    ASSERT_EQ(dialogs.fileRequests().size(), 2u);
    EXPECT_EQ(dialogs.fileRequests()[1].title, texts.text1);
    EXPECT_EQ(dialogs.fileRequests()[1].presetName, "");

    // Choosing the moved volume goes on from its name: volume 3 is not beside it, so it is asked for.
    dialogs.expectFile(moved);
    dialogs.expectFile(volumes[2]);
    EXPECT_TRUE(open(OpenSource::ExtractButton, volumes[0]));
    EXPECT_EQ(dialogs.fileRequests()[3].presetName, "renamed.0003.qvr");
    EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(VolumeWalk, WrongFileIgnoredLooksForTheNextNumber) {
    // Volume 2 of another set in place of this set's volume 2: refused without a reader message.
    fs::create_directory(dir / "other");
    const auto other = makeSet(dir / "other", "backup.qvr", 300000, 140000, 2);
    ASSERT_GE(other.size(), 2u);
    fs::remove(volumes[1]);
    fs::copy_file(other[1], volumes[1]);

    dialogs.expectMessage(Answer::Ignore);
    EXPECT_TRUE(open(OpenSource::CommandLine, volumes[0]));
    ASSERT_EQ(dialogs.asked().size(), 1u);
    const auto box = dialogs.asked()[0];
    EXPECT_EQ(box.kind, platform::BoxKind::Error);
    EXPECT_EQ(box.buttons, platform::Buttons::OkCancelIgnore);
    EXPECT_EQ(box.text, refusalText(volumes[1], volumes[0]));
    // The refused volume was forgotten; volume 3 was found by name.
    EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_TRUE(dialogs.fileRequests().empty());

    // OK asks for a file; cancelling that dialog brings the box back (never a dialog the user cannot
    // leave). A refused choice is named in the next box; Cancel in the box ends the opening.
    fs::copy_file(other[1], dir / "tmp.qvr");
    dialogs.expectMessage(Answer::Ok);
    dialogs.expectFile(std::nullopt);
    dialogs.expectMessage(Answer::Ok);
    dialogs.expectFile((dir / "tmp.qvr").string());  // another set again: refused
    dialogs.expectMessage(Answer::Cancel);
    EXPECT_FALSE(open(OpenSource::ExtractButton, volumes[0]));
    ASSERT_EQ(dialogs.asked().size(), 4u);
    EXPECT_EQ(dialogs.asked()[2].text, refusalText(volumes[1], volumes[0]));
    EXPECT_EQ(dialogs.asked()[3].text, refusalText((dir / "tmp.qvr").string(), volumes[0]));
    EXPECT_TRUE(dialogs.allAnswered());
}

TEST_F(VolumeWalk, AFileThatIsNoArchiveIsReportedThenRefused) {
    fs::remove(volumes[1]);
    testing::writeFile(volumes[1], std::string(1000, 'z'));
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0001)));
    dialogs.expectMessage(Answer::Cancel, texts.text3);
    EXPECT_FALSE(open(OpenSource::CommandLine, volumes[0]));
    EXPECT_EQ(dialogs.asked().size(), 2u);
}

TEST_F(VolumeWalk, ANameThatLeadsBackToAnAcceptedVolumeCountsAsMissing) {
    // Volume 1 under a name without a volume number: the next name would be its own.
    const std::string plain = (dir / "backup.qvr").string();
    fs::rename(volumes[0], plain);
    dialogs.expectFile(std::nullopt);
    EXPECT_FALSE(open(OpenSource::CommandLine, plain));
    ASSERT_EQ(dialogs.fileRequests().size(), 1u);
    EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1}));

    // Volume 2 under a name whose number does not match its own (7): the next name is volume 2's
    // own name again, so the walk asks; choosing volume 3 completes the set.
    const std::string odd = (dir / "backup.0007.qvr").string();
    fs::rename(volumes[1], odd);
    fs::rename(plain, volumes[0]);
    dialogs.expectFile(odd);
    dialogs.expectFile(volumes[2]);
    EXPECT_TRUE(open(OpenSource::ExtractButton, volumes[0]));
    EXPECT_EQ(dialogs.fileRequests().size(), 3u);
    EXPECT_EQ(dialogs.fileRequests()[2].presetName, "backup.0007.qvr");
    EXPECT_EQ(volumesRead(), (std::vector<std::uint16_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quindrell::extract
