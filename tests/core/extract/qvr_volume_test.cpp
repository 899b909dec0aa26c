// Sets of volumes: reading volume after volume into one archive, refusing a volume of another
// set, and joining the pieces of a file cut between volumes.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/extract/qvr_reader.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::extract {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveSession;
using archive::Tfichero;
using testing::ArchiveRequest;
using testing::TempDir;

// a.bin fills most of volume 1; b.bin (two blocks) begins whole in volume 2 and its second block
// goes to volume 3, followed by c.txt.
ArchiveRequest threeVolumes(std::uint32_t seed) {
    ArchiveRequest r;
    r.normal = {{"a.bin", testing::noiseBytes(60000, seed)},
                {"b.bin", testing::noiseBytes(100000, seed + 1)},
                {"c.txt", "tail"}};
    r.volumeLimit = 100000;
    return r;
}

std::int32_t readSet(ArchiveSession& s, const std::vector<fs::path>& volumes) {
    std::int32_t worst = FUN_DESCOMPRIMIR_COMPROBARF(s, volumes.at(0).string(), false);
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        const std::int32_t r = FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, volumes[i].string(), false);
        if (r != RESULT_OK) worst = r;
    }
    return worst;
}

TEST(QvrVolumeSet, ThreeVolumesListAsOneArchive) {
    TempDir dir;
    const auto volumes = testing::makeArchive(dir.path(), "set.qvr", threeVolumes(11));
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].filename(), "set.0001.qvr");

    ArchiveSession s;
    ASSERT_EQ(readSet(s, volumes), RESULT_OK);
    EXPECT_EQ(s.NUM_PARTES, 3);
    EXPECT_EQ(s.QVR.TIPO, 2);
    EXPECT_TRUE(s.QVR.CONTINUA);
    ASSERT_EQ(s.MULTI_QVR.size(), 6u);  // three more than the last volume index
    EXPECT_TRUE(s.MULTI_QVR[2].CONTINUA);
    EXPECT_FALSE(s.MULTI_QVR[3].CONTINUA);
    EXPECT_EQ(s.MULTI_QVR[3].VOLUMEN, 3);
    // Volumes 2 and 3 carry volume 1's identity as their set identity.
    EXPECT_TRUE(std::equal(s.QVR.ID_SERIE.begin(), s.QVR.ID_SERIE.end(), s.QVR.IDENTIDAD.begin()));
    EXPECT_EQ(s.MULTI_QVR[3].ID_SERIE, s.QVR.ID_SERIE);
    for (std::size_t v : {0u, 2u, 3u}) {
        const archive::TQVR& q = v == 0 ? s.QVR : s.MULTI_QVR[v];
        EXPECT_FALSE(q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3 || q.MAL_COLA || q.MAL_TABLA_BLOQUES ||
                     q.MAL_TABLA_FICHEROS)
            << v;
        EXPECT_EQ(q.TABLA_BLOQUES.size(), q.N_BLOQUES) << v;
    }

    std::int64_t sizes = 0;
    for (const auto& p : volumes) sizes += static_cast<std::int64_t>(fs::file_size(p));
    EXPECT_EQ(s.TAM_COMPRIMIDO, sizes);
    EXPECT_EQ(s.TAM_DESCOMPRIMIDO, 60000 + 100000 + 4);

    // Entries of every volume, each with its volume and record.
    ASSERT_EQ(s.FICHEROS.size(), 4u);
    EXPECT_EQ(s.NUM_ENTRADAS, 4u);
    EXPECT_EQ(s.NUM_ENTRADAS, s.QVR.FICHEROS_AQUI + s.MULTI_QVR[2].FICHEROS_AQUI + s.MULTI_QVR[3].FICHEROS_AQUI);
    const std::vector<std::pair<std::string, std::uint32_t>> expect = {
        {"a.bin", 1}, {"b.bin", 2}, {"b.bin", 3}, {"c.txt", 3}};
    for (std::size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(s.FICHEROS[i].NOMBRE, expect[i].first) << i;
        EXPECT_EQ(s.FICHEROS[i].VOLUMEN, expect[i].second) << i;
        EXPECT_EQ(s.FICHEROS[i].INDICE_QVR, expect[i].second == 1 ? 0u : expect[i].second) << i;
    }
    EXPECT_EQ(s.FICHEROS[1].TIPO_PARTIDO, 250);
    EXPECT_EQ(s.FICHEROS[2].TIPO_PARTIDO, 200);
    EXPECT_EQ(s.FICHEROS[2].INICIO, 65535u);
    EXPECT_EQ(s.FICHEROS[2].N_BLOQUES, 1u);
    EXPECT_EQ(s.FICHEROS[3].PRIMER_BLOQUE, 1u);  // counted within volume 3

    // The file cut between volumes 2 and 3 is one element of the set.
    buildSetFileList(s);
    ASSERT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size(), 3u);
    EXPECT_EQ(s.NUM_ENTRADAS, 3u);
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES_NUM, 3);
    const Tfichero& b = s.FICHEROS_SELECCIONADOS_MULTIPARTES[1];
    EXPECT_EQ(b.NOMBRE, "b.bin");
    EXPECT_FALSE(b.PARTIDO);
    EXPECT_FALSE(b.INCOMPLETO);
    EXPECT_EQ(b.VOLUMEN, 2u);
    EXPECT_EQ(b.ULTIMO_VOLUMEN, 3u);
    EXPECT_EQ(b.PARTES, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(b.N_PARTES, 1u);
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES[2].NOMBRE, "c.txt");
    // Building it again gives the same list.
    buildSetFileList(s);
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size(), 3u);
}

TEST(QvrVolumeSet, VolumeOfAnotherSetIsRefused) {
    TempDir dir;
    const auto mine = testing::makeArchive(dir.path(), "mine.qvr", threeVolumes(21));
    const auto other = testing::makeArchive(dir.path(), "other.qvr", threeVolumes(31));
    ASSERT_EQ(mine.size(), 3u);
    ASSERT_EQ(other.size(), 3u);

    ArchiveSession s;
    ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, mine[0].string(), false), RESULT_OK);
    const std::int64_t compressed = s.TAM_COMPRIMIDO;
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, other[1].string(), false), RESULT_OTHER_SET);
    EXPECT_EQ(s.NUM_PARTES, 2);  // raised; the caller lowers it
    EXPECT_EQ(s.FICHEROS.size(), 1u);
    EXPECT_EQ(s.TAM_COMPRIMIDO, compressed);
    --s.NUM_PARTES;
    // The right volume is then read into the same place.
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, mine[1].string(), false), RESULT_OK);
    EXPECT_EQ(s.MULTI_QVR[2].NOMBRE, mine[1].string());
    EXPECT_EQ(s.FICHEROS.size(), 2u);

    // A volume header in a file too short for it.
    const fs::path shortVolume = dir.path() / "short.qvr";
    testing::writeFile(shortVolume, testing::readFile(mine[2]).substr(0, 190));
    ArchiveSession t;
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(t, shortVolume.string(), false), RESULT_NOT_ARCHIVE);
    // A volume missing on disk.
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF_MULTI(s, (dir.path() / "none.qvr").string(), false), RESULT_MISSING);
}

TEST(QvrVolumeSet, HugeVolumeSizesDoNotOverflowTheTotal) {
    TempDir dir;
    const auto volumes = testing::makeArchive(dir.path(), "set.qvr", threeVolumes(51));
    ASSERT_EQ(volumes.size(), 3u);
    std::vector<fs::path> patched;
    for (std::size_t v = 0; v < 3; ++v) {
        std::string b = testing::readFile(volumes[v]);
        auto* p = reinterpret_cast<std::uint8_t*>(b.data());
        common::putLE64(p + 76, 0x7000000000000000ull);  // file size field of the volume header
        for (std::size_t off : {110u, 164u, 196u}) {
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < off; ++i) sum += p[i];
            common::putLE16(p + off, static_cast<std::uint16_t>(sum));
        }
        patched.push_back(dir.path() / ("p." + std::to_string(v) + ".qvr"));
        testing::writeFile(patched.back(), b);
    }
    ArchiveSession s;
    ASSERT_EQ(readSet(s, patched), RESULT_OK);
    EXPECT_EQ(s.TAM_COMPRIMIDO, std::numeric_limits<std::int64_t>::max());
}

TEST(QvrVolumeSet, ASingleArchiveAfterASetForgetsTheSet) {
    TempDir dir;
    const auto volumes = testing::makeArchive(dir.path(), "set.qvr", threeVolumes(41));
    ArchiveRequest single;
    single.normal = {{"only.txt", "x"}};
    const auto one = testing::makeArchive(dir.path(), "one.qvr", single);
    ArchiveSession s;
    ASSERT_EQ(readSet(s, volumes), RESULT_OK);
    buildSetFileList(s);
    ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, one.at(0).string(), false), RESULT_OK);
    EXPECT_EQ(s.NUM_PARTES, 0);
    EXPECT_TRUE(s.MULTI_QVR.empty());
    EXPECT_TRUE(s.FICHEROS_SELECCIONADOS_MULTIPARTES.empty());
    EXPECT_EQ(s.FICHEROS.size(), 1u);
    EXPECT_EQ(s.NUM_ENTRADAS, 1u);
    EXPECT_EQ(s.QVR.TIPO, 1);
    EXPECT_FALSE(s.QVR.CONTINUA);
    EXPECT_EQ(s.QVR.ID_SERIE, archive::THASH{});
}

// ---- Joining pieces, on entries as the reader leaves them ----------------------------------------

Tfichero piece(const std::string& name, std::uint32_t volume, std::uint8_t split, std::int64_t size,
               std::uint64_t start, std::uint32_t blocksHere) {
    Tfichero f;
    f.NOMBRE = name;
    f.VOLUMEN = volume;
    f.INDICE_QVR = volume == 1 ? 0 : volume;
    f.PARTIDO = split != 100;
    f.TIPO_PARTIDO = f.PARTIDO ? split : 0;
    f.TAM = size;
    f.INICIO = start;
    f.N_BLOQUES = blocksHere;
    return f;
}

struct Element {
    std::string name;
    bool partido, incompleto;
    std::vector<std::uint32_t> partes;
};

std::vector<Element> joined(std::vector<Tfichero> entries) {
    ArchiveSession s;
    s.FICHEROS = std::move(entries);
    s.NUM_ENTRADAS = static_cast<std::uint32_t>(s.FICHEROS.size());
    buildSetFileList(s);
    std::vector<Element> out;
    for (const Tfichero& f : s.FICHEROS_SELECCIONADOS_MULTIPARTES) out.push_back({f.NOMBRE, f.PARTIDO, f.INCOMPLETO, f.PARTES});
    EXPECT_EQ(s.NUM_ENTRADAS, out.size());
    return out;
}

void expectElements(const std::vector<Element>& got, const std::vector<Element>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].partido, want[i].partido);
        EXPECT_EQ(got[i].incompleto, want[i].incompleto);
        EXPECT_EQ(got[i].partes, want[i].partes);
    }
}

TEST(SetFileList, PiecesJoinOnlyWhenTheyContinueEachOther) {
    const std::int64_t big = 5 * 65535 + 10;
    // A file over three volumes: 250 (2 blocks), 220 (2 blocks from 131,070), 200.
    expectElements(joined({piece("f", 1, 250, big, 0, 2), piece("f", 2, 220, big, 131070, 2),
                           piece("f", 3, 200, big, 262140, 2), piece("g", 3, 100, 5, 0, 1)}),
                   {{"f", false, false, {1, 2}}, {"g", false, false, {}}});

    // Same size, but volume 2 is missing: another file of volume 3 is not taken for the rest.
    expectElements(joined({piece("f", 1, 250, big, 0, 2), piece("h", 3, 200, big, 131070, 1)}),
                   {{"f", true, true, {}}, {"h", true, true, {}}});

    // Next volume and same size, but it does not start where the first piece ends.
    expectElements(joined({piece("f", 1, 250, big, 0, 2), piece("h", 2, 200, big, 65535, 1)}),
                   {{"f", true, true, {}}, {"h", true, true, {}}});

    // A broken chain does not swallow the entry after it.
    expectElements(joined({piece("f", 1, 250, big, 0, 2), piece("g", 2, 100, 7, 0, 1)}),
                   {{"f", true, true, {}}, {"g", false, false, {}}});

    // The set ends before the closing piece.
    expectElements(joined({piece("a", 1, 100, 3, 0, 1), piece("f", 1, 250, big, 0, 2)}),
                   {{"a", false, false, {}}, {"f", true, true, {}}});

    // A first piece whose beginning is missing (220) stays split but is not counted incomplete;
    // its later piece is an element of its own.
    expectElements(joined({piece("f", 2, 220, big, 131070, 2), piece("f", 3, 200, big, 262140, 2)}),
                   {{"f", true, false, {}}, {"f", true, true, {}}});

    // A file cut at its very end: the last volume holds only its empty final chunk.
    const std::int64_t exact = 2 * 65535;
    expectElements(joined({piece("e", 1, 250, exact, 0, 2), piece("e", 2, 200, exact, exact, 1)}),
                   {{"e", false, false, {1}}});
}

TEST(SetFileList, DamageInAnyPieceMarksTheFile) {
    const std::int64_t big = 3 * 65535;
    std::vector<Tfichero> entries = {piece("f", 1, 250, big, 0, 2), piece("f", 2, 200, big, 131070, 2)};
    entries[1].DANADO = true;
    ArchiveSession s;
    s.FICHEROS = entries;
    buildSetFileList(s);
    ASSERT_EQ(s.FICHEROS_SELECCIONADOS_MULTIPARTES.size(), 1u);
    EXPECT_TRUE(s.FICHEROS_SELECCIONADOS_MULTIPARTES[0].DANADO);
}

}  // namespace
}  // namespace quindrell::extract
