/*
 * Chooses how an archive is read, first by the extension of its name and then by the kind. ZIP and
 * ISO readers take over the byte source itself, while a TAR is read through a chain of streams:
 * the source, then a decompressor and a read-ahead thread where asked for. That chain is wrapped
 * so that the source outlives it. The default for holes in a sink lives here too.
 */
#include "core/formats/foreign_reader.h"

#include <algorithm>

#include "core/formats/foreign_extensions.h"
#include "core/formats/input_stream.h"
#include "core/formats/iso_reader.h"
#include "core/formats/tar_reader.h"
#include "core/formats/zip_reader.h"

namespace quindrell::formats {
namespace {

// A TAR reader that keeps the archive's bytes alive as long as it reads them.
class OwningTar final : public ForeignReader {
public:
    OwningTar(std::shared_ptr<common::ByteSource> source, std::unique_ptr<ForeignReader> inner)
        : source_(std::move(source)), inner_(std::move(inner)) {}
    // The streams below inner_ own no share of the source, and a read-ahead thread may still be
    // reading from it, so they must end while source_ is alive.
    ~OwningTar() override { inner_.reset(); }
    bool next(ForeignEntry& e) override { return inner_->next(e); }
    ReadStatus read(DataSink& sink) override { return inner_->read(sink); }
    bool failed() const override { return inner_->failed(); }
    std::uint64_t consumed() const override { return inner_->consumed(); }

private:
    std::shared_ptr<common::ByteSource> source_;
    std::unique_ptr<ForeignReader> inner_;
};

}  // namespace

// Cuts the hole into writes of at most 64 KiB: 150000 zeros go out as 65536, 65536 and 18928. For
// n = 0 nothing is written and the result is true.
bool DataSink::hole(std::uint64_t n) {
    static constexpr std::uint8_t kZeros[64 * 1024] = {};
    while (n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof kZeros));
        if (!write(kZeros, k)) return false;
        n -= k;
    }
    return true;
}

std::string upperExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot));
    // Only a to z change, so the locale plays no part and the other bytes of a UTF-8 name stay as
    // they are.
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

std::optional<ForeignKind> foreignKindOf(std::string_view path) { return foreignKindOfExtension(upperExtension(path)); }

OpenedReader openForeignReader(ForeignKind kind, std::shared_ptr<common::ByteSource> source, bool readAhead) {
    if (!source) return {nullptr, OpenError::Unreadable};
    switch (kind) {
        case ForeignKind::Zip: return openZipReader(std::move(source));
        case ForeignKind::Iso: return openIsoReader(std::move(source));
        case ForeignKind::Tar:
        case ForeignKind::Gzip:
        case ForeignKind::Bzip2: {
            std::unique_ptr<InputStream> stream = std::make_unique<SourceStream>(*source);
            if (kind != ForeignKind::Tar) {
                stream = decompressingStream(kind == ForeignKind::Gzip ? Compression::Gzip : Compression::Bzip2,
                                             std::move(stream));
                if (readAhead) stream = readAheadStream(std::move(stream));
            }
            // Moving the shared pointer leaves the source object where it is, so the stream built
            // on it above stays valid.
            return {std::make_unique<OwningTar>(std::move(source), makeTarReader(std::move(stream))), OpenError::None};
        }
    }
    return {nullptr, OpenError::Unreadable};
}

}  // namespace quindrell::formats
