// The identity windows driven as a user would, with scripted dialogs: the link, picture and
// recovery file of a single archive and of volume 3 of a set, a damaged archive refused, and the
// three conversion tools.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/archive/qvr_identity.h"
#include "core/identity/code_picture.h"
#include "core/identity/link_text.h"
#include "core/identity/n4m_file.h"
#include "core/identity/picture_file.h"
#include "gui/extract/extract_fixture.h"
#include "gui/identity/identity_windows.h"
#include "gui/identity/recovery_window.h"
#include "gui/identity/tool_windows.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

// The result of reading one picture. A file that cannot be loaded leaves ok false with a zero id,
// size 0 and an empty name, so a later comparison with a real id fails as well.
struct Read {
    bool ok = false;
    archive::THASH id{};
    std::int64_t size = 0;
    std::u16string name;
};

// Loads the file first and decodes second. The && keeps the decoder from being called with an
// image that was not loaded, so a missing or unreadable file simply comes back with ok false.
Read readPicture(const fs::path& file) {
    Read r;
    const auto img = identity::loadPictureFile(file.string());
    r.ok = img && identity::LEERN4MCOD(*img, r.id, r.size, r.name);
    return r;
}
Read readPicture(const identity::RgbImage& img) {
    Read r;
    r.ok = identity::LEERN4MCOD(img, r.id, r.size, r.name);
    return r;
}

// Gives the message as a std::string so that the tests can join it with paths and line ends when
// they build an expected box text.
std::string text(common::MessageId a) { return std::string(common::DT(a)); }

class IdentityWindows : public ExtractFixture {
protected:
    gui::IdentityWindows& identity() { return program->identityWindows(); }
    gui::Tdesc_recuperacion& recovery() { return identity().desc_recuperacion(); }

    // Goes through the archive window's own button, so an archive must be open already. A failed
    // ASSERT leaves this helper but not the test that called it.
    void openRecoveryWindow() {
        ASSERT_TRUE(archiveWindow().Button6->isEnabled());
        archiveWindow().Button6->click();
        ASSERT_TRUE(recovery().isVisible());
        EXPECT_FALSE(archiveWindow().isVisible());
    }
    // Writes a recovery file for the chosen item through the check window; the box expected at
    // the end must contain `expect`.
    void writeRecovery(const fs::path& target, const std::string& expect) {
        // Both answers are queued before the click, in the order in which the window asks: the
        // target file first, the closing box last. The click returns when the check and the
        // writing are over, which is why the visibility of both windows can be tested straight
        // after it.
        dialogs.expectFile(target.string());
        dialogs.expectMessage(Answer::Ok, expect);
        recovery().Button3Click();
        EXPECT_TRUE(recovery().isVisible());
        EXPECT_FALSE(check().isVisible());
    }
};

TEST_F(IdentityWindows, SingleArchiveLinkPictureAndRecoveryFile) {
    ArchiveRequest r;
    r.normal = {{"a.bin", noiseBytes(150000, 1)}, {"b.txt", "bee"}};
    const auto made = makeArchive(dir.path(), "a.qvr", r);
    openArchive(made[0]);
    openRecoveryWindow();
    gui::Tdesc_recuperacion& w = recovery();
    ASSERT_EQ(w.ComboBox1->count(), 1);
    // The list shows the full path, while the link below carries just the file name "a.qvr".
    EXPECT_EQ(w.ComboBox1->itemText(0).toStdString(), made[0].string());
    // The identity and size are taken from the open session and from the disk, not from the
    // window, so the link and the picture are compared with values found independently of them.
    const archive::THASH id = identity::ARRAYTOTHASH(session().QVR.IDENTIDAD.data());
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(made[0]));
    EXPECT_EQ(w.Memo1->toPlainText().toStdString(), identity::writeLink("a.qvr", id, size));
    // The picture carries the file's name without its folder.
    const Read shown = readPicture(w.picture());
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(shown.id, id);
    EXPECT_EQ(shown.name, u"a.qvr");

    // Save as a name without extension: a JPEG under ".jpg". Saved again under the same name, the
    // changed name is asked about; No keeps the file.
    dialogs.expectFile((dir / "code").string());
    w.Button2Click();
    ASSERT_EQ(readPicture(dir / "code.jpg").id, id);
    // The saved picture is replaced by a known text. If the answer No were ignored, the second
    // save would put picture data here and the comparison below would fail.
    writeFile(dir / "code.jpg", "keep me");
    dialogs.expectFile((dir / "code").string());
    dialogs.expectMessage(Answer::No, text(common::MessageId{1500}));
    w.Button2Click();
    EXPECT_EQ(readFile(dir / "code.jpg"), "keep me");
    // An extension in capitals is accepted and kept as typed, with nothing added to it. The first
    // two bytes, "BM", are the signature of a BMP file, which shows that the format followed the
    // extension.
    dialogs.expectFile((dir / "code.BMP").string());
    w.Button2Click();
    EXPECT_EQ(readFile(dir / "code.BMP").substr(0, 2), "BM");

    const fs::path n4mFile = dir / "elegido.n4m";
    // The closing box must name the file written, in brackets after the message.
    writeRecovery(n4mFile, text(common::msg::DESC_RECUP_TEXTO9) + "[" + n4mFile.string() + "]");
    const auto requests = dialogs.fileRequests();
    // The proposed name is the archive's with its extension replaced, "a.qvr" to "a.n4m". The user
    // chose another one, and the name read back below is the chosen "elegido.n4m".
    EXPECT_EQ(requests.back().presetName, "a.n4m");
    const identity::N4MHead head = identity::readN4MFile(n4mFile.string());
    ASSERT_EQ(head.status, identity::N4MRead::Ok);
    // The recovery file must carry the same identity and size as the link, since all of them
    // describe the same archive.
    EXPECT_EQ(head.identity, id);
    EXPECT_EQ(head.size, size);
    EXPECT_EQ(head.name, "elegido.n4m");

    // A folder that cannot take the file: Retry and Cancel; Cancel ends without a file.
    const fs::path nowhere = dir / "missing" / "x.n4m";
    // One file name is queued for two boxes: Retry tries the same path again without a new file
    // dialog, and Cancel then ends the attempt.
    dialogs.expectFile(nowhere.string());
    dialogs.expectMessage(Answer::Retry, text(common::msg::DESC_RECUP_TEXTO2));
    dialogs.expectMessage(Answer::Cancel, text(common::msg::DESC_RECUP_TEXTO1) + "[" + nowhere.string() + "]");
    w.Button3Click();
    EXPECT_FALSE(fs::exists(nowhere));

    // Never over the archive itself.
    const std::string before = readFile(made[0]);
    writeRecovery(made[0], text(common::MessageId{1503}));
    EXPECT_EQ(readFile(made[0]), before);

    // Escape hides the window and brings the archive window back.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key is sent to a button inside the window, as happens when that button has the focus,
    // and it must still reach the window.
    QCoreApplication::sendEvent(w.Button3, &esc);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(archiveWindow().isVisible());
}

TEST_F(IdentityWindows, VolumeThreeOfASet) {
    ArchiveRequest r;
    r.normal = {{"big.bin", noiseBytes(700000, 2)}};
    // 700000 bytes against a limit of 200000 make 3.5 volumes, so four files if the noise does not
    // shrink. The test needs a third one.
    r.volumeLimit = 200000;
    const auto volumes = makeArchive(dir.path(), "set.qvr", r);
    ASSERT_GE(volumes.size(), 3u);
    openArchive(volumes[0]);
    openRecoveryWindow();
    gui::Tdesc_recuperacion& w = recovery();
    ASSERT_EQ(static_cast<std::size_t>(w.ComboBox1->count()), volumes.size());
    // The list counts from 0 and MULTI_QVR by volume number, so index 2 in the list, MULTI_QVR[3]
    // and volumes[2] are all volume 3.
    w.ComboBox1->setCurrentIndex(2);
    const archive::TQVR& v3 = session().MULTI_QVR[3];
    const archive::THASH id = identity::ARRAYTOTHASH(v3.IDENTIDAD.data());
    // Name, identity and size must all be those of the chosen volume. The third volume has its
    // number in four digits in its name, "set.0003.qvr".
    EXPECT_EQ(w.Memo1->toPlainText().toStdString(), identity::writeLink("set.0003.qvr", id, v3.TAM_ARCHIVO));
    EXPECT_EQ(readPicture(w.picture()).name, u"set.0003.qvr");
    // Without this the checks above could pass even if the window went on using the identity of
    // the open archive, should the two happen to be equal.
    EXPECT_NE(id, identity::ARRAYTOTHASH(session().QVR.IDENTIDAD.data()));

    const fs::path target = dir / "v3.n4m";
    writeRecovery(target, text(common::msg::DESC_RECUP_TEXTO10));
    // The check window is told the volume by number, counted from 1, and by path, so here 3 goes
    // with volumes[2].
    EXPECT_EQ(w.CHECK_VOLUMEN, 3);
    EXPECT_EQ(w.FICHERO_CHECK, volumes[2].string());
    EXPECT_EQ(dialogs.fileRequests().back().presetName, "set.0003.n4m");
    const identity::N4MHead head = identity::readN4MFile(target.string());
    ASSERT_EQ(head.status, identity::N4MRead::Ok);
    EXPECT_EQ(head.identity, id);
    // The count is that of the volume's own blocks, taken from its entry in the session.
    EXPECT_EQ(head.blockCount, v3.N_BLOQUES);
    // Shown again after the check: rebuilt at the first file.
    EXPECT_EQ(w.ComboBox1->currentIndex(), 0);
}

TEST_F(IdentityWindows, DamagedFilesGetNoRecoveryFile) {
    ArchiveRequest r;
    r.normal = {{"a.bin", noiseBytes(150000, 3)}};
    const auto made = makeArchive(dir.path(), "bad.qvr", r);
    std::string bytes = readFile(made[0]);
    // XOR with a value other than zero changes the byte whatever it was, so the damage does not
    // depend on the noise.
    bytes[400] ^= 0x55;  // a stored block
    writeFile(made[0], bytes);
    // The damaged archive still opens and its recovery button is enabled. The damage comes to
    // light in the check that runs before a recovery file is written.
    openArchive(made[0]);
    openRecoveryWindow();
    writeRecovery(dir / "bad.n4m", text(common::msg::DESC_RECUP_TEXTO7));
    EXPECT_FALSE(fs::exists(dir / "bad.n4m"));
}

TEST_F(IdentityWindows, CancelledCheckGetsNoRecoveryFile) {
    ArchiveRequest r;
    // 24 million bytes keep the check busy long enough for the cancel to arrive while it is still
    // running.
    r.normal = {{"big.bin", noiseBytes(24'000'000, 5)}};
    const auto made = makeArchive(dir.path(), "big.qvr", r);
    openArchive(made[0]);
    openRecoveryWindow();
    // Cancelled as soon as the check window has started.
    QTimer::singleShot(0, &check(), [this] { check().Button1Click(); });
    // The box joins three messages, with a line break after the first, and names the archive that
    // was being checked rather than the recovery file asked for.
    writeRecovery(dir / "big.n4m", text(common::msg::DESC_RECUP_TEXTO3) + "\r\n" +
                                       text(common::msg::DESC_RECUP_TEXTO4) + "[" + made[0].string() + "]" +
                                       text(common::msg::DESC_RECUP_TEXTO5));
    EXPECT_TRUE(check().CANCELADO);
    EXPECT_FALSE(fs::exists(dir / "big.n4m"));
}

TEST_F(IdentityWindows, LinkToPictureToLinkAndRecoveryFileToPicture) {
    archive::THASH id{};
    // The 48 bytes run from 7 to 3 * 47 + 7 = 148 without wrapping, so they all differ and a byte
    // lost or moved on the way through link and picture would show.
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(3 * i + 7);
    // The name holds two characters, | and *, that must come out as underscores in the name field
    // and in the picture.
    const std::string link = identity::writeLink("x|y*z.qvr", id, 123456);

    gui::Therr_n4mtocod& toPicture = identity().herr_n4mtocod();
    main().BitBtn5->click();
    ASSERT_TRUE(toPicture.isVisible());
    EXPECT_FALSE(main().isVisible());
    // Setting the text is enough to have the link read; no button is pressed. A bad text puts a
    // message in the label, and a good one sets the label to a single space, not to an empty text.
    toPicture.Memo1->setPlainText("not a link");
    EXPECT_EQ(toPicture.StaticText1->text().toStdString(), text(common::msg::HERN4MO_TEXTO1));
    toPicture.Memo1->setPlainText(QString::fromStdString(link));
    EXPECT_EQ(toPicture.StaticText1->text(), " ");
    EXPECT_EQ(toPicture.Edit1->text(), "x_y_z.qvr");
    // An extension that is not one of the picture formats is replaced, not added to: "pic.gif" is
    // saved as "pic.jpg", and nothing is left under the name typed.
    dialogs.expectFile((dir / "pic.gif").string());
    toPicture.Button2Click();
    EXPECT_FALSE(fs::exists(dir / "pic.gif"));
    const Read fromFile = readPicture(dir / "pic.jpg");
    ASSERT_TRUE(fromFile.ok);
    EXPECT_EQ(fromFile.id, id);
    EXPECT_EQ(fromFile.name, u"x_y_z.qvr");
    // Hiding the window is what brings the main window back, and the next tool is started from
    // there.
    toPicture.hide();
    EXPECT_TRUE(main().isVisible());

    gui::Therr_codton4m& toLink = identity().herr_codton4m();
    main().BitBtn6->click();
    ASSERT_TRUE(toLink.isVisible());
    dialogs.expectFile((dir / "pic.jpg").string());
    toLink.Button2Click();
    // The name in the link comes from the picture's file, "pic.jpg" to "pic.qvr", although the
    // picture itself carries "x_y_z.qvr". Identity and size come from the picture.
    EXPECT_EQ(toLink.Memo1->toPlainText().toStdString(), identity::writeLink("pic.qvr", id, 123456));
    // A BMP under a ".jpg" name is read by its content.
    const identity::RgbImage img = *identity::loadPictureFile((dir / "pic.jpg").string());
    // savePicture writes the format it is asked for, whatever the extension says, which makes a
    // BMP with a misleading name possible.
    ASSERT_TRUE(
        identity::savePicture({(dir / "really_bmp.jpg").string(), identity::PictureFormat::Bmp, 0, false}, img));
    dialogs.expectFile((dir / "really_bmp.jpg").string());
    toLink.Button2Click();
    EXPECT_EQ(toLink.Memo1->toPlainText().toStdString(), identity::writeLink("really_bmp.qvr", id, 123456));
    // A picture of the right size without finder squares; a file that is no picture.
    ASSERT_TRUE(identity::savePicture({(dir / "white.bmp").string(), identity::PictureFormat::Bmp, 0, false},
                                 identity::RgbImage(249, 54, 255)));
    dialogs.expectFile((dir / "white.bmp").string());
    toLink.Button2Click();
    // An image that loads but holds no code is reported in the label, without a box, and the link
    // of the previous picture must be gone from the memo.
    EXPECT_EQ(toLink.StaticText1->text().toStdString(), text(common::msg::HERCODTN4M_TEXTO1));
    EXPECT_TRUE(toLink.Memo1->toPlainText().isEmpty());
    // These six bytes are the signature of a GIF with no image after it. Such a file cannot be
    // loaded, and that is reported by a box instead of the label.
    writeFile(dir / "anim.gif", "GIF89a");
    dialogs.expectFile((dir / "anim.gif").string());
    dialogs.expectMessage(Answer::Ok, text(common::MessageId{1502}));
    toLink.Button2Click();
    toLink.hide();

    // Recovery file to picture: a good file, then a tampered one.
    identity::N4MData data;
    data.blocks.resize(2);
    // One digest is made different from the other, so that the identity depends on the order of
    // the blocks.
    data.blocks[1].digest[0] = 9;
    archive::IdentityBuilder ib;
    // The identity is computed from the same digests, in the same order, as go into the file, so
    // that file and identity agree.
    for (const auto& b : data.blocks) ib.add(b.digest);
    data.identity = ib.finish();
    data.size = 777;
    ASSERT_EQ(identity::writeN4MFile((dir / "r.n4m").string(), data), identity::N4MWrite::Written);
    gui::Tffac& ffac = identity().ffac();
    // The main window's button asks for the file before the tool window appears, so the answer
    // must be waiting before the click.
    dialogs.expectFile((dir / "r.n4m").string());
    main().BitBtn7->click();
    ASSERT_TRUE(ffac.isVisible());
    const Read drawn = readPicture(ffac.picture());
    ASSERT_TRUE(drawn.ok);
    EXPECT_EQ(drawn.id, data.identity);
    EXPECT_EQ(drawn.size, 777);
    // No name was set in the data; the picture gets its name from the recovery file, "r.n4m" to
    // "r.qvr".
    EXPECT_EQ(drawn.name, u"r.qvr");
    dialogs.expectFile((dir / "r.bmp").string());
    ffac.Button2Click();
    EXPECT_EQ(ffac.StaticText1->text().toStdString(), text(common::msg::HERFFAC_TEXTO1));
    EXPECT_TRUE(readPicture(dir / "r.bmp").ok);

    std::string tampered = readFile(dir / "r.n4m");
    tampered[60] ^= 1;  // the size
    writeFile(dir / "t.n4m", tampered);
    dialogs.expectMessage(Answer::Ok, text(common::msg::HERFFAC_TEXTO5));
    // CREAR takes the path directly, so no file dialog is scripted, just the box. A refused file
    // also closes the window that was showing the good one.
    ffac.CREAR((dir / "t.n4m").string());
    EXPECT_FALSE(ffac.isVisible());
    EXPECT_TRUE(main().isVisible());
    // A file of 101 bytes is refused with a different message from the tampered one, so the two
    // failures stay distinct for the user.
    writeFile(dir / "short.n4m", std::string(101, 'N'));
    dialogs.expectMessage(Answer::Ok, text(common::msg::HERFFAC_TEXTO4));
    ffac.CREAR((dir / "short.n4m").string());
}

}  // namespace
}  // namespace quindrell::testing
