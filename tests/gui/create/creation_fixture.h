#pragma once
// The four creation windows with scripted dialogs, a stand-in main window, source trees in a
// temporary folder, and the extraction engine to give back what an archive holds.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTreeView>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "gui/create/creation_windows.h"
#include "gui/create/folder_models.h"
#include "core/create/job_io.h"
#include "gui/create/options_window.h"
#include "gui/create/progress_window.h"
#include "gui/create/search_window.h"
#include "gui/create/selection_window.h"
#include "core/extract/extraction_job.h"
#include "core/extract/listing_model.h"
#include "core/extract/open_route.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::testing {

namespace fs = std::filesystem;

inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline std::string T(common::MessageId id) { return std::string(common::DT(id)); }

// Bytes that deflate cannot shrink much, so that jobs take a little while.
inline std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Every regular file below `root` (names relative to it, "/" separators) with its contents.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = readFile(e.path());
    return files;
}

// Opens an archive (with the volumes that follow it) as the archive window does, proves the pass
// phrases, selects everything and extracts it with the extraction engine into `dest`.
inline extract::ExtractionResult extractAll(const fs::path& first, const fs::path& dest, const std::string& pass1,
                                            const std::string& pass2) {
    archive::ArchiveSession s;
    EXPECT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(s, first.string(), false), 0) << first;
    if (s.QVR.TIPO == 2) {
        std::string last = s.QVR.NOMBRE;
        std::uint32_t volume = s.QVR.VOLUMEN;
        bool more = s.QVR.CONTINUA;
        while (more) {
            const std::string next = quindrell::extract::expectedVolumeName(last, volume, volume + 1);
            EXPECT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, next, false), 0) << next;
            if (::testing::Test::HasFailure()) break;
            const archive::TQVR& q = s.MULTI_QVR[static_cast<std::size_t>(s.NUM_PARTES)];
            last = q.NOMBRE;
            volume = q.VOLUMEN;
            more = q.CONTINUA;
        }
        extract::buildSetFileList(s);
    }
    if (!pass1.empty()) extract::decipherProtectedNames(s, pass1);
    if (!pass2.empty()) extract::revealInvisibleFiles(s, pass2);
    extract::handOver(s, extract::selectAll(s, false));
    fs::create_directories(dest);
    ScriptedDialogs dialogs;
    extract::ExtractionSettings st;
    st.destination = dest.string();
    st.pass2 = pass2;
    st.workers = 4;
    extract::ExtractionServices sv;
    sv.dialogs = &dialogs;
    extract::ExtractionJob job(s, st, sv);
    job.start();
    job.wait();
    return job.result();
}

// The machine's files, read slowly: every chunk read takes a little time, as from a disk that
// serves one read at a time in the order asked, however many threads read, so that a job is
// surely still running when a test pauses or cancels it.
class SlowFiles final : public create::JobFiles {
public:
    explicit SlowFiles(int delayMs) : delayMs_(delayMs) {}
    std::unique_ptr<create::OutputFile> createNew(const std::string& path, int* error) override {
        return create::systemJobFiles().createNew(path, error);
    }
    std::unique_ptr<create::InputFile> openInput(const std::string& path, create::InputInfo* info,
                                                 int* error) override {
        auto in = create::systemJobFiles().openInput(path, info, error);
        if (!in) return in;
        return std::make_unique<Slow>(std::move(in), delayMs_);
    }
    bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) override {
        return create::systemJobFiles().identify(path, device, inode);
    }

private:
    struct Slow final : create::InputFile {
        Slow(std::unique_ptr<create::InputFile> in, int delayMs) : in(std::move(in)), delayMs(delayMs) {}
        std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
            std::this_thread::sleep_until(disk().take(std::chrono::milliseconds(delayMs)));
            return in->readAt(offset, out);
        }
        std::unique_ptr<create::InputFile> in;
        int delayMs;
    };
    // When the disk has served a read asked now, after the reads asked before it.
    struct Disk {
        std::mutex m;
        std::chrono::steady_clock::time_point free{};
        std::chrono::steady_clock::time_point take(std::chrono::milliseconds delay) {
            std::lock_guard lock(m);
            free = std::max(free, std::chrono::steady_clock::now()) + delay;
            return free;
        }
    };
    static Disk& disk() {
        static Disk d;
        return d;
    }
    int delayMs_;
};

// The machine's files with hooks run before every opening of an input (with its count for that
// path) and before every read, from the job's threads: a test holds the job at a point of its
// choice there.
class HookedFiles final : public create::JobFiles {
public:
    std::function<void(const std::string& path, int nth)> beforeOpen;
    std::function<void(const std::string& path, std::uint64_t offset)> beforeRead;

    std::unique_ptr<create::OutputFile> createNew(const std::string& path, int* error) override {
        return create::systemJobFiles().createNew(path, error);
    }
    std::unique_ptr<create::InputFile> openInput(const std::string& path, create::InputInfo* info,
                                                 int* error) override {
        int nth = 0;
        {
            std::lock_guard lock(mutex_);
            nth = ++opens_[path];
        }
        if (beforeOpen) beforeOpen(path, nth);
        auto in = create::systemJobFiles().openInput(path, info, error);
        if (!in) return in;
        return std::make_unique<In>(std::move(in), *this, path);
    }
    bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) override {
        return create::systemJobFiles().identify(path, device, inode);
    }

private:
    struct In final : create::InputFile {
        In(std::unique_ptr<create::InputFile> in, HookedFiles& owner, std::string path)
            : in(std::move(in)), owner(owner), path(std::move(path)) {}
        std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
            if (owner.beforeRead) owner.beforeRead(path, offset);
            return in->readAt(offset, out);
        }
        std::unique_ptr<create::InputFile> in;
        HookedFiles& owner;
        std::string path;
    };
    std::mutex mutex_;
    std::map<std::string, int> opens_;
};

// A door that job threads wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_);
        reached_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    bool reached() {
        std::lock_guard lock(m_);
        return reached_;
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool open_ = false;
};

// Free space as a test sets it (nothing: unknown); renames and deletes on the real disk.
class FreeSpace final : public platform::FileSystem {
public:
    std::function<std::optional<std::uint64_t>()> free = [] { return std::nullopt; };
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return free(); }
    bool rename(const std::string& from, const std::string& to) override {
        return platform::systemFileSystem().rename(from, to);
    }
    bool remove(const std::string& path) override { return platform::systemFileSystem().remove(path); }
};

class CreationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        common::IDI_CARGAR();
        common::IDI_CAMBIA(common::LANG_ESP);
        mainWindow.show();
        create::JobServices services;
        services.files = jobFiles;
        services.fileSystem = jobFileSystem;
        windows = std::make_unique<gui::CreationWindows>(session, dialogs, &mainWindow, services);
    }
    void TearDown() override {
        windows.reset();
        EXPECT_TRUE(dialogs.allAnswered());
    }

    gui::Tcomprimirf& options() { return windows->comprimirf(); }
    gui::Tfseleccionar& selection() { return windows->fseleccionar(); }
    gui::Tfbusqueda& search() { return windows->fbusqueda(); }
    gui::Tfcomprimiendo& progress() { return windows->fcomprimiendo(); }

    // The main window's "Comprimir": the options window, fresh.
    void openOptions() {
        options().show();
        mainWindow.hide();
        QCoreApplication::processEvents();
    }

    // Picks `paths` for a list through the selection window (as other windows fill it) and waits
    // until the search has handed control back to the options window.
    void pickThroughSelection(void (gui::Tcomprimirf::*button)(), const std::vector<std::string>& paths) {
        (options().*button)();
        ASSERT_TRUE(selection().isVisible());
        ASSERT_FALSE(options().isVisible());
        selection().setPickedPaths(paths);
        selection().Button2Click();
        ASSERT_TRUE(waitUntil([&] { return !search().isVisible() && options().isVisible(); }));
    }

    // Selects items of the selection window's file list by name, waiting for the folder to load.
    void pickInList(const fs::path& folder, const std::vector<std::string>& names) {
        // The folder chosen in the tree, as the user does.
        auto* tree = selection().ShellTreeView1;
        const QModelIndex node = selection().folderTree()->indexOf(folder.string());
        ASSERT_TRUE(node.isValid());
        tree->setCurrentIndex(node);
        ASSERT_EQ(selection().listFolder(), folder.string());
        auto* view = selection().ShellListView1;
        const gui::FolderListModel* model = selection().folderList();
        view->selectionModel()->clearSelection();
        for (const std::string& n : names) {
            const QModelIndex index = model->indexOfName(n);
            ASSERT_TRUE(index.isValid()) << n;
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Compress: the save dialog answers `output`; waits until the job has ended.
    void compressTo(const fs::path& output) {
        dialogs.expectFile(output.string());
        options().Button2Click();
        ASSERT_TRUE(progress().isVisible());
        ASSERT_FALSE(options().isVisible());
        ASSERT_TRUE(waitUntil([&] { return progress().finished(); }, 120000));
    }

    std::string log() const { return const_cast<CreationFixture*>(this)->progress().RichEdit1->toPlainText().toStdString(); }

    create::JobFiles* jobFiles = nullptr;  // the jobs' files (the machine's when null)
    platform::FileSystem* jobFileSystem = nullptr;  // their free space, renames and deletes
    TempDir dir;
    ScriptedDialogs dialogs;
    archive::ArchiveSession session;
    QWidget mainWindow;
    std::unique_ptr<gui::CreationWindows> windows;
};

}  // namespace quindrell::testing
