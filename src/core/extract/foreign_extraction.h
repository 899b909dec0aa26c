#pragma once
// Extraction of the selected entries of a foreign archive (ZIP, TAR, TAR inside gzip or bzip2,
// ISO 9660 image) on a thread of its own, driven by the extraction window like a QVR job.
//
// The job walks the archive once through its reader (formats/foreign_reader.h), in archive order,
// and writes each selected entry through SafeDestination: a refused name is logged and nothing is
// written for it; an existing target is replaced without a question (a symbolic link in its place
// is refused, and the archive being read is never replaced). A compressed TAR is decompressed on a
// thread of its own while the job writes, and never held whole.
//
// A TAR hard link is written as a copy of the file it names: copied from that file when the job
// wrote it, otherwise read from the archive in a second walk. An entry whose data are damaged
// (CRC), cut short or shorter than recorded is logged and counted in damagedFiles, and so is each
// folder of a disc image whose records could not all be read; an enciphered entry or one with an
// unknown method is logged and skipped; a selected entry the walk does not meet again is logged
// with "File not found, skipping...". A disc image's folder that a file of the same name stands in
// the way of is made as NAME.dir. The rest of a TAR file continued from another volume is logged as
// not extracted and counted as skipped. A file read whole gets the permission bits (never the
// set-user-ID, set-group-ID and sticky bits, less the umask) and the modification time its entry
// stores. In TAR archives and disc images a "\" is an ordinary character of the names created.
// Extracting a whole archive (wholeArchive) whose walk meets no file ends as Failed with
// CannotOpenArchive, and logs why, as the listing refuses such an archive (nothingListedMessage).
// Pause holds the job between two chunks of data; cancel ends it within one chunk. Every target is
// written as a part file (safe_path.h) and takes its name, replacing what stood there, once its data
// came to their end (finishTarget): a file cut short by a write error (a full disk) or a cancel is
// taken away and named in the log, the job going on with the next entry after a write error.

#include <memory>

#include "core/extract/extraction_job.h"

namespace quindrell::extract {

class ForeignExtractionJob final : public ExtractionRun {
public:
    // Copies the selection (FICHEROS_SELECCIONADOS with _NUM and _TAM), the entries it names and the
    // archive's path and kind.
    ForeignExtractionJob(const archive::ArchiveSession& session, ExtractionSettings settings,
                         ExtractionServices services);
    ~ForeignExtractionJob() override;
    ForeignExtractionJob(const ForeignExtractionJob&) = delete;
    ForeignExtractionJob& operator=(const ForeignExtractionJob&) = delete;

    void start() override;
    void wait() override;
    bool ended() const override;
    void pause() override;
    void resume() override;
    void cancel() override;
    void setPriority(common::ThreadPriority p) override;
    ExtractionProgress progress() const override;
    std::vector<std::string> takeLog() override;
    ExtractionResult result() const override;
    void applyBlockFlags(archive::ArchiveSession&) const override {}

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The job for the archive in the session: foreign for the foreign kinds of TIPO_ARCHIVO, else the
// QVR / QKD2 job.
std::unique_ptr<ExtractionRun> makeExtraction(const archive::ArchiveSession& session, ExtractionSettings settings,
                                              ExtractionServices services);

}  // namespace quindrell::extract
