#pragma once
// The program started as the real one is, with archives made by the creation engine, the archive
// window reached through the main window's Extract button, and the pass-phrase prompt answered by
// a script.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "gui/extract/archive_window.h"
#include "gui/extract/check_window.h"
#include "gui/extract/extract_windows.h"
#include "gui/extract/password_prompt.h"
#include "gui/extract/progress_window.h"
#include "gui/app/frame_fixture.h"
#include "support/archive_maker.h"

namespace quindrell::testing {

inline constexpr char kPass1[] = "first phrase";
inline constexpr char kPass2[] = "second phrase";

// Answers the pass-phrase prompt from a script whenever it shows (polled every 5 ms).
class ScriptedPrompt {
public:
    explicit ScriptedPrompt(gui::Tfdesccontra& prompt) : prompt_(prompt) {
        timer_ = new QTimer(&prompt);
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, &prompt, [this] { answerIfShown(); });
        timer_->start();
    }
    ~ScriptedPrompt() { delete timer_; }
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    // Queue the answer to the next prompt (nullopt: Cancel).
    void answer(std::optional<std::string> phrase) { answers_.push_back(std::move(phrase)); }
    bool allAnswered() const { return answers_.empty(); }

    // What the prompt showed, each time it was answered.
    struct Shown {
        QString caption;
        QString label;
        QRect geometry;
    };
    const std::vector<Shown>& shown() const { return shown_; }

private:
    void answerIfShown() {
        if (!prompt_.isVisible()) return;
        shown_.push_back({prompt_.windowTitle(), prompt_.Label1->text(), prompt_.geometry()});
        if (answers_.empty()) {
            ADD_FAILURE() << "the pass-phrase prompt was shown without a scripted answer";
            prompt_.Button2->click();
            return;
        }
        std::optional<std::string> a = answers_.front();
        answers_.pop_front();
        if (a) {
            prompt_.Edit1->setText(QString::fromStdString(*a));
            prompt_.Button1->click();
        } else {
            prompt_.Button2->click();
        }
    }

    gui::Tfdesccontra& prompt_;
    std::vector<Shown> shown_;
    QPointer<QTimer> timer_;  // goes with the prompt when the program ends first
    std::deque<std::optional<std::string>> answers_;
};

class ExtractFixture : public FrameFixture {
protected:
    void SetUp() override {
        writeQuietSettings();
        startProgram();
        finishStartup();
        scriptedPrompt_ = std::make_unique<ScriptedPrompt>(prompt());
    }
    void TearDown() override {
        EXPECT_TRUE(scriptedPrompt_->allAnswered()) << "prompt answers left over";
        scriptedPrompt_.reset();
        FrameFixture::TearDown();
    }

    gui::ExtractWindows& windows() { return program->extractWindows(); }
    gui::Tdescomprimirf& archiveWindow() { return windows().descomprimirf(); }
    gui::Tfdesccontra& prompt() { return windows().fdesccontra(); }
    gui::Tfdescomprimir_proceso& progress() { return windows().fdescomprimir_proceso(); }
    gui::TDesc_check& check() { return windows().Desc_check(); }
    archive::ArchiveSession& session() { return program->session(); }

    // Queue the answer to the next pass-phrase prompt (nullopt: Cancel).
    void answerPrompt(std::optional<std::string> phrase) { scriptedPrompt_->answer(std::move(phrase)); }
    const std::vector<ScriptedPrompt::Shown>& promptsShown() const { return scriptedPrompt_->shown(); }

    // Opens an archive through the main window's Extract button.
    void openArchive(const std::filesystem::path& archive) {
        dialogs.expectFile(archive.string());
        main().Button2Click();
        ASSERT_TRUE(archiveWindow().isVisible());
    }

    // The ESTADO column and the NOMBRE column of the list.
    std::vector<std::string> listColumn(int column) {
        std::vector<std::string> out;
        QTreeWidget* list = archiveWindow().ListView1;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.push_back(list->topLevelItem(i)->text(column).toStdString());
        return out;
    }

    // Waits until the running extraction has ended.
    bool waitForExtraction(int ms = 30000) {
        return waitUntil([&] { return progress().lastResult().has_value(); }, ms);
    }

    // Every regular file under `root`, relative name -> content.
    static std::map<std::string, std::string> tree(const std::filesystem::path& root) {
        std::map<std::string, std::string> out;
        if (!std::filesystem::exists(root)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = readFile(e.path());
        return out;
    }

private:
    std::unique_ptr<ScriptedPrompt> scriptedPrompt_;
};

}  // namespace quindrell::testing
