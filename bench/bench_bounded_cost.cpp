// What the board's work grows with: a rebuild with a large picture index,
// and a burst of messages with distinct keys that the row table and the
// board take in through the queued calls the feed makes.

#include "bench_support.h"

#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One rebuild of a board of 30 rows with small pictures, with `entries`
// further locomotives in the picture index ahead of the board's own, then
// what the event loop does next.
void BM_RebuildWithLargeIndex(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    constexpr int rows = 30;
    use_picture_cache(true);
    BoardBench bench;
    ConfigDocument index = ConfigDocument::object();
    // Appended as the vehicle data files give them: no look-up per entry.
    auto &members = index.get_ref<ConfigDocument::object_t &>();
    for (int i = 0; i < entries; ++i)
        members.push_back({"BR " + std::to_string(i), "C:/Baner/Lokbilder/br_" + std::to_string(i) + ".png"});
    for (const auto &entry : bench_picture_index().items())
        members.push_back({entry.key(), entry.value()});
    bench.config["lokomotiv_billeder"] = std::move(index);
    for (int i = 0; i < rows; ++i)
        bench.debug.process_row(record(QStringLiteral("KH"), QString::number(i + 1), QStringLiteral("RO"),
                                       QStringLiteral("1"), QStringLiteral("12:00"),
                                       locomotive_number(PictureSize::Small, i)));
    settle_events();
    bench.board.update_view_tables();
    settle_events();
    if (bench.board.findChild<QTableWidget *>(QStringLiteral("departure_table"))->rowCount() != rows) {
        state.SkipWithError("the board does not show the rows");
        return;
    }
    for (auto _ : state) {
        bench.board.update_view_tables();
        settle_events();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["index_entries"] = static_cast<double>(bench_picture_index().size()) + entries;
}
BENCHMARK(BM_RebuildWithLargeIndex)->ArgName("extra_entries")->Arg(0)->Arg(300000)->Unit(benchmark::kMillisecond);

// `keys` messages with keys of their own queued at once for the row table,
// as a flood from the broker leaves them, beside 10 rows on the board; the
// time is that of the event loop until all are processed and the board is
// rebuilt. With board 0 the row table is alone: its own share; with
// debug_shown 1 the Debug page is on screen too, as when its tab is open.
void BM_DistinctKeyBurst(benchmark::State &state)
{
    const int keys = static_cast<int>(state.range(0));
    const bool board = state.range(1) != 0;
    const bool debug_shown = state.range(2) != 0;
    use_picture_cache(true);
    for (auto _ : state) {
        BoardBench bench;
        if (!board)
            QObject::disconnect(&bench.debug, nullptr, &bench.board, nullptr);
        if (debug_shown) {
            bench.debug.resize(1400, 900);
            bench.debug.show();
        }
        for (int i = 0; i < 10; ++i)
            bench.debug.process_row(record(QStringLiteral("KH"), QString::number(i + 1), QStringLiteral("RO"),
                                           QStringLiteral("1"), QStringLiteral("12:00"),
                                           locomotive_number(PictureSize::Small, i)));
        settle_events();
        for (int i = 0; i < keys; ++i) {
            const QString message =
                record(QStringLiteral("F%1").arg(i / 100), QString::number(i % 100), QStringLiteral("RO"),
                       QStringLiteral("1"), QStringLiteral("13:00"), QStringLiteral("MY %1").arg(i));
            QMetaObject::invokeMethod(&bench.debug, "process_row", Qt::QueuedConnection, Q_ARG(QString, message));
        }
        QElapsedTimer clock;
        clock.start();
        while (bench.debug.row_data().size() < keys + 10)
            QCoreApplication::processEvents();
        settle_events();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_DistinctKeyBurst)
    ->ArgNames({"keys", "board", "debug_shown"})
    ->Args({5000, 1, 0})
    ->Args({20000, 1, 0})
    ->Args({200000, 1, 0})
    ->Args({5000, 0, 0})
    ->Args({20000, 0, 0})
    ->Args({200000, 0, 0})
    ->Args({5000, 1, 1})
    ->Args({20000, 1, 1})
    ->Args({200000, 1, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
