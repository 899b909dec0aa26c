#pragma once
// What the archive window, the pass-phrase prompt, the extraction progress window and the check
// window share: the frame's services, the archive session, the settings, the main window, and
// the state of a command-line extraction ("-X", "-Z", "-R", "-Y"), which applies to the archive
// named on the command line only.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "gui/app/frame_services.h"
#include "core/archive/records.h"
#include "core/common/settings.h"
#include "core/extract/open_route.h"

namespace quindrell::gui {

// Exit statuses of a command-line extraction.
inline constexpr int kExitIntact = 0;      // everything selected was extracted intact
inline constexpr int kExitIncomplete = 1;  // damaged blocks, files skipped, refused or cancelled
inline constexpr int kExitUnreadable = 2;  // the archive could not be read (or named)

struct CommandLineRun {
    extract::CommandSwitch commandSwitch = extract::CommandSwitch::None;
    std::string file;          // the archive named after the switch
    bool armed = false;        // the switch still applies to that archive
    bool listed = false;       // the archive was listed to the end of its refresh
    bool handedOver = false;   // its extraction was started
    bool ended = false;        // the program's end was asked for
    std::uint32_t skipped = 0; // entries left out before the hand-over (locked names, existing files)
    bool archiveIsMain = false;  // "-R" / "-Y": the archive window became the main window

    bool extracts() const {
        return commandSwitch == extract::CommandSwitch::X || commandSwitch == extract::CommandSwitch::Z;
    }
};

struct ExtractContext {
    FrameServices& services;
    archive::ArchiveSession& session;
    common::Settings& settings;
    const common::SettingsTarget* settingsTarget = nullptr;  // the main window, for saving the settings
    QWidget* mainWindow = nullptr;
    CommandLineRun run;
    // Ends the program with an exit status (saves the settings first). Tests replace it.
    std::function<void(int)> endProgram;
    // "-X": no question waits for a user (decisions are written to standard error instead), but
    // for the pass-phrase prompt of protected names, which only the phrase's holder can answer.
    bool batch = false;
    // Free space and file operations of the extraction jobs (null: the machine's). Tests replace it.
    platform::FileSystem* fileSystem = nullptr;

    // The switch that applies to the archive on show (None for any other archive).
    extract::CommandSwitch switchFor(const std::string& archiveName) const {
        return run.armed && archiveName == run.file ? run.commandSwitch : extract::CommandSwitch::None;
    }
    // Writes one line to standard error (command-line runs: what was decided and logged).
    void note(const std::string& line) const;
    // Ends a command-line extraction once, with `status`.
    void finishCommandLine(int status);
};

// The Dialogs of a "-X" run: no question waits for a user. Every box is written to standard error
// with the answer taken: OK for information and errors, No for Yes/No questions but Yes to the
// question whether to cancel the extraction (asked after Abort to a failure, which would otherwise
// come back for ever), No for the overwrite question (an existing file is never replaced: the
// extraction, told it runs unattended, skips that file and goes on with the others), Abort,
// Cancel, and no file for the file dialogs. Safe from any thread.
class BatchDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind kind, std::string_view caption, std::string_view text,
                             platform::Buttons buttons) override;
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const platform::FileDialogRequest& request) override;

private:
    std::mutex mutex_;
};

}  // namespace quindrell::gui
