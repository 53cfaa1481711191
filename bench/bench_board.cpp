// The GUI thread's work per message, part by part: decoding the payload,
// the row table with the board rebuild, one picture cell, and the picture
// index that the settings page builds.

#include "bench_support.h"

#include "capture_output.h"
#include "main.h"
#include "project_fixture.h"
#include "settings_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// What the network thread does with each message: decode the payload and
// write the record that it hands to the row table.
void BM_PayloadDecoding(benchmark::State &state)
{
    const QByteArray payload = "KH;3;RO;1;12:04;12:31;V 200";
    for (auto _ : state) {
        const std::optional<TrainRow> row = decode_payload(payload);
        QString handed_over = handoff_record(*row);
        benchmark::DoNotOptimize(handed_over);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PayloadDecoding);

// One message through the row table and the board's rebuild, with `rows`
// rows of the selected station shown, then what the event loop does next
// (layout, painting, deleting the dropped cells). A changed message gives
// the first row another departure time; an unchanged one repeats it.
void BM_Message(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool changed = state.range(1) != 0;
    const PictureSize size = state.range(2) != 0 ? PictureSize::Large : PictureSize::Small;
    const bool cache = state.range(3) != 0;
    // The board is filled with the cache on, or the fill alone would decode
    // rows * (rows + 1) / 2 large photos; then, for the program without the
    // cache, it is turned off. What the cache holds is kept from run to run,
    // so that a picture is decoded once, not at every run (and a first decode
    // in the timed loop would end the run after one iteration).
    set_picture_cache_limit(default_picture_cache_bytes);
    BoardBench bench;
    for (int i = 0; i < rows; ++i)
        bench.debug.process_row(record(QStringLiteral("KH"), QString::number(i + 1), QStringLiteral("RO"),
                                       QStringLiteral("1"), QStringLiteral("12:00"), locomotive_number(size, i)));
    settle_events();
    if (!cache)
        use_picture_cache(false);
    if (bench.board.findChild<QTableWidget *>(QStringLiteral("departure_table"))->rowCount() != rows) {
        state.SkipWithError("the board does not show the rows");
        return;
    }
    const QString first = record(QStringLiteral("KH"), QStringLiteral("1"), QStringLiteral("RO"), QStringLiteral("1"),
                                 QStringLiteral("12:00"), locomotive_number(size, 0));
    const QString second = record(QStringLiteral("KH"), QStringLiteral("1"), QStringLiteral("RO"), QStringLiteral("1"),
                                  QStringLiteral("12:01"), locomotive_number(size, 0));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        bench.debug.process_row(changed && flip ? second : first);
        settle_events();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(QStringLiteral("%1 rows, %2, %3 pictures, cache %4")
                       .arg(rows)
                       .arg(changed ? QStringLiteral("changed") : QStringLiteral("unchanged"))
                       .arg(size == PictureSize::Large ? QStringLiteral("large") : QStringLiteral("small"))
                       .arg(cache ? QStringLiteral("on") : QStringLiteral("off"))
                       .toStdString());
}

// With the cache on, every case; with it off (the program before the cache),
// the changed messages only: an unchanged one costs as much, since the
// pictures are decoded again either way.
void message_arguments(benchmark::internal::Benchmark *b, bool cache, bool large)
{
    b->ArgNames({"rows", "changed", "large", "cache"});
    for (int rows : {10, 30, 100})
        for (int changed : {1, 0})
            if (cache || changed)
                b->Args({rows, changed, large ? 1 : 0, cache ? 1 : 0});
}
BENCHMARK(BM_Message)
    ->Apply([](benchmark::internal::Benchmark *b) { message_arguments(b, true, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message)
    ->Apply([](benchmark::internal::Benchmark *b) { message_arguments(b, true, true); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message)
    ->Apply([](benchmark::internal::Benchmark *b) { message_arguments(b, false, false); })
    ->Unit(benchmark::kMillisecond);
// Seconds per message: a few single runs.
BENCHMARK(BM_Message)
    ->Apply([](benchmark::internal::Benchmark *b) { message_arguments(b, false, true); })
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// One picture cell for a picture that the cache holds (or, with the cache
// off, that is decoded and scaled again).
void BM_PictureCell(benchmark::State &state)
{
    const PictureSize size = state.range(0) != 0 ? PictureSize::Large : PictureSize::Small;
    const bool cache = state.range(1) != 0;
    use_picture_cache(cache);
    const QString path = picture_path(size, 0);
    delete ForsideWidget::_make_image_cell(path);
    for (auto _ : state) {
        std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(path));
        benchmark::DoNotOptimize(cell.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PictureCell)
    ->ArgNames({"large", "cache"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

// The photographs of bench/photos, by name.
QStringList photo_files()
{
    const QDir photos(QStringLiteral(BENCH_PHOTOS_DIR));
    QStringList files;
    for (const QString &name : photos.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << photos.filePath(name);
    return files;
}

// The mean difference, in levels of 255, between two fitted pictures over
// their colour channels; -1 when their sizes differ.
double level_difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    if (x.size() != y.size() || x.isNull())
        return -1;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i)
            if (i % 4 != 3)
                sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
    return static_cast<double>(sum) / (3.0 * x.width() * x.height());
}

// The first sight of one photograph of bench/photos: read, decoded and fitted
// as the board does it (reduced:1, at a reduced size where the rule allows),
// or decoded in full and fitted (reduced:0, as before the reduced decode).
// Counters: the photo's size and how far its fitted picture lies from that of
// the full decode.
void BM_PhotoFirstSight(benchmark::State &state)
{
    const QString path = photo_files().value(static_cast<int>(state.range(0)));
    const bool reduced = state.range(1) != 0;
    QImageReader probe(path);
    probe.setAutoTransform(false);
    const QSize size = probe.size();
    QString error;
    const QImage full = fitted_image(probe.read(), &error);
    if (path.isEmpty() || full.isNull()) {
        state.SkipWithError("no such photo");
        return;
    }
    use_picture_cache(true);
    QImage shown;
    for (auto _ : state) {
        if (reduced) {
            clear_picture_cache();
            shown = fitted_picture(path, &error).toImage();
        } else {
            QImageReader reader(path);
            reader.setAutoTransform(false);
            shown = QPixmap::fromImage(fitted_image(reader.read(), &error)).toImage();
        }
        benchmark::DoNotOptimize(shown.constBits());
    }
    state.SetLabel(QFileInfo(path).fileName().toStdString());
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
    state.counters["level_difference"] = level_difference(full, shown);
}
BENCHMARK(BM_PhotoFirstSight)
    ->ArgNames({"photo", "reduced"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The picture index from one vehicle data file of `lines` locomotives.
void BM_PictureIndex(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    ProjectFixture project;
    QByteArrayList vehicles;
    for (int i = 0; i < lines; ++i)
        vehicles << ProjectFixture::vehicle_line(QStringLiteral("BR %1").arg(i), QStringLiteral("lok_%1.png").arg(i));
    project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), vehicles);
    for (auto _ : state) {
        ConfigDocument index = build_lokomotiv_billeder_map(project.path());
        if (static_cast<int>(index.size()) != lines) {
            state.SkipWithError("the index misses locomotives");
            return;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_PictureIndex)->ArgName("lines")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The picture index from one vehicle data file of `MiB` mebibytes, in lines
// of some 62 bytes as Windigipet writes them (short fields, CR LF).
void BM_PictureIndexFromFile(benchmark::State &state)
{
    const qint64 bytes = state.range(0) * 1024 * 1024;
    ProjectFixture project;
    QByteArray text;
    text.reserve(static_cast<int>(bytes) + 128);
    int lines = 0;
    while (text.size() < bytes) {
        QByteArray line;
        for (int field = 1; field <= 20; ++field) {
            if (field > 1)
                line += '\t';
            if (field == 4)
                line += "BR " + QByteArray::number(lines);
            else if (field == 20)
                line += "lok_" + QByteArray::number(lines) + ".png";
            else
                line += 'x';
        }
        if (text.size() + line.size() + 2 > bytes)
            break;
        text += line + "\r\n";
        ++lines;
    }
    project.write_vehicle_bytes(QStringLiteral("WDVehicles_Stat_1.DAT"), text);
    for (auto _ : state) {
        ConfigDocument index = build_lokomotiv_billeder_map(project.path());
        if (static_cast<int>(index.size()) != lines) {
            state.SkipWithError("the index misses locomotives");
            return;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["lines"] = lines;
}
BENCHMARK(BM_PictureIndexFromFile)->ArgName("MiB")->Arg(15)->Unit(benchmark::kMillisecond);

// A vehicle data file of `MB` megabytes (sparse: all of it zero bytes) is
// passed over with its line; the time is what it takes to see that.
void BM_PictureIndexSkipsLargeFile(benchmark::State &state)
{
    const qint64 bytes = state.range(0) * 1000 * 1000;
    ProjectFixture project;
    QFile file(project.write_vehicle_bytes(QStringLiteral("WDVehicles_Stat_1.DAT"), QByteArray()));
    if (!file.resize(bytes)) {
        state.SkipWithError("the large file could not be made");
        return;
    }
    const CapturedOutput err(stderr);
    for (auto _ : state) {
        ConfigDocument index = build_lokomotiv_billeder_map(project.path());
        if (!index.empty()) {
            state.SkipWithError("the large file was read");
            return;
        }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_PictureIndexSkipsLargeFile)->ArgName("MB")->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A burst as the feed leaves it: `queued` messages queued at once for the
// row table, with 10 rows of small pictures on the board, then the event
// loop until all are processed. The figure is per message: it shows whether a
// long queue makes each message dearer.
void BM_QueuedBurst(benchmark::State &state)
{
    const int queued = static_cast<int>(state.range(0));
    use_picture_cache(true);
    BoardBench bench;
    for (int i = 0; i < 10; ++i)
        bench.debug.process_row(record(QStringLiteral("KH"), QString::number(i + 1), QStringLiteral("RO"),
                                       QStringLiteral("1"), QStringLiteral("12:00"),
                                       locomotive_number(PictureSize::Small, i)));
    settle_events();
    for (auto _ : state) {
        for (int i = 0; i < queued; ++i) {
            const QString message =
                record(QStringLiteral("KH"), QStringLiteral("1"), QStringLiteral("RO"), QStringLiteral("1"),
                       QString::number(i), locomotive_number(PictureSize::Small, 0));
            QMetaObject::invokeMethod(&bench.debug, "process_row", Qt::QueuedConnection, Q_ARG(QString, message));
        }
        settle_events();
    }
    state.SetItemsProcessed(state.iterations() * queued);
}
BENCHMARK(BM_QueuedBurst)->ArgName("queued")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
