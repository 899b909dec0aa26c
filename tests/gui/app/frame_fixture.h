#pragma once
// A program started as the real one is, with scripted dialogs, a recording launcher and its
// settings in a temporary folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/program.h"
#include "core/common/catalogue.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {

class RecordingLauncher final : public platform::ProcessLauncher {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    int run(const std::string& program, const std::vector<std::string>& args, bool) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({program, args});
        return status;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int status = 0;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class FrameFixture : public ::testing::Test {
protected:
    std::filesystem::path configDir() const { return dir.path() / "config"; }
    std::filesystem::path settingsFile() const { return common::settingsFilePath(configDir()); }
    std::filesystem::path programDir() const { return dir.path() / "bin"; }

    // Without a settings file the first start asks for a donation; tests that are not about that
    // start with a file whose counter is low.
    void writeQuietSettings(int language = 1) {
        writeFile(settingsFile(), "[GENERAL]\nIDIOMA=" + std::to_string(language) + "\nIDIOMA2=1\n");
    }

    // Runs the program body as the program does; `args` are the arguments after the program name.
    gui::Program& startProgram(const std::vector<std::string>& args = {},
                               const std::function<void(gui::FrameServices&)>& tweak = {}) {
        std::filesystem::create_directories(programDir());
        gui::FrameServices services;
        services.dialogs = &dialogs;
        services.launcher = &launcher;
        services.programDir = programDir().string();
        services.commandLine = extract::parseCommandLine(args);
        if (tweak) tweak(services);
        program = std::make_unique<gui::Program>(
            std::move(services), gui::Program::Paths{configDir(), programDir() / "quindrell"});
        program->start();
        return *program;
    }
    gui::Tquindrellf& main() { return program->quindrellf(); }
    // Lets the start-up timer run.
    void finishStartup() { ASSERT_TRUE(waitUntil([&] { return main().INICIADO; })); }
    // Closes the main window (which saves the settings) and ends the program.
    void endProgram() {
        if (!program) return;
        main().close();
        program.reset();
    }
    void TearDown() override {
        program.reset();
        EXPECT_TRUE(dialogs.allAnswered());
    }

    TempDir dir;
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    std::unique_ptr<gui::Program> program;
};

}  // namespace quindrell::testing
