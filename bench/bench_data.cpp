// The data behind the board, without widgets: the row map's write while a
// copy of it is kept, a station's rows found through the map's index against
// a full scan, and the settings file read back with a large picture index.

#include "config_document.h"
#include "json_reader.h"
#include "row_map.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

TrainRow bench_row(int i, int stations, const QString &depart)
{
    TrainRow row;
    row[FromStation] = QStringLiteral("S%1").arg(i % stations);
    row[FromTrack] = QString::number(i);
    row[ToStation] = QStringLiteral("S%1").arg((i * 7 + 1) % stations);
    row[ToTrack] = QStringLiteral("1");
    row[Depart] = depart;
    row[Arrive] = QStringLiteral("12:30");
    row[LokBR] = QStringLiteral("V %1").arg(i);
    return row;
}

RowMap bench_map(int rows, int stations)
{
    RowMap map;
    for (int i = 0; i < rows; ++i) {
        const TrainRow row = bench_row(i, stations, QStringLiteral("12:00"));
        map.insert_or_assign(row_key(row), row);
    }
    return map;
}

// One message's write to a map of `rows` rows: a row replaced with another
// departure time and destination, and with `kept` the map copied afterwards,
// as the board keeps the map it is given. The write stays O(1) either way.
void BM_RowMapWrite(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool kept = state.range(1) != 0;
    RowMap map = bench_map(rows, 100);
    RowMap copy;
    int i = 0;
    for (auto _ : state) {
        TrainRow row = bench_row(i % rows, 100, QString::number(i));
        row[ToStation] = QStringLiteral("S%1").arg(i % 100);
        map.insert_or_assign(row_key(row), row);
        if (kept)
            copy = map;
        benchmark::DoNotOptimize(copy);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowMapWrite)->ArgNames({"rows", "kept"})->ArgsProduct({{1000, 100000}, {0, 1}});

// The rows of one station among `rows` rows of 100 stations (about 2 % of
// the rows): the full scan the board made before, or the map's index.
void BM_StationRows(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool indexed = state.range(1) != 0;
    const RowMap map = bench_map(rows, 100);
    const QString station = QStringLiteral("S3");
    size_t found = 0;
    for (auto _ : state) {
        std::vector<const RowMap::Entry *> selected;
        if (indexed) {
            selected = map.rows_for_station(station);
        } else {
            for (const RowMap::Entry &entry : map) {
                if (entry.second[FromStation] == station || entry.second[ToStation] == station)
                    selected.push_back(&entry);
            }
        }
        found = selected.size();
        benchmark::DoNotOptimize(selected);
    }
    state.counters["rows_found"] = static_cast<double>(found);
}
BENCHMARK(BM_StationRows)->ArgNames({"rows", "indexed"})->ArgsProduct({{1000, 100000}, {0, 1}});

// ordered_json's own parser, as the settings file was read before.
ConfigDocument read_as_before(const QByteArray &bytes)
{
    const auto limit_depth = [](int depth, ConfigDocument::parse_event_t event, ConfigDocument &) {
        if (depth >= max_config_depth && (event == ConfigDocument::parse_event_t::object_start ||
                                          event == ConfigDocument::parse_event_t::array_start))
            throw std::runtime_error("too deep");
        return true;
    };
    return ConfigDocument::parse(bytes.constData(), bytes.constData() + bytes.size(), limit_depth);
}

// A settings file with a picture index of `entries` locomotives, read from
// the disk and parsed: before (ordered_json's parser, n squared in the keys
// of one object) and now (read_config_file).
void BM_SettingsRead(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    const bool now = state.range(1) != 0;
    ConfigDocument config = ConfigDocument::object();
    config["mqtt"] = {{"host", "localhost"}, {"port", 1883}};
    ConfigDocument index = ConfigDocument::object();
    // Appended to the member list: the index operator would search it each time.
    auto &members = index.get_ref<ConfigDocument::object_t &>();
    for (int i = 0; i < entries; ++i)
        members.emplace_back("BR " + std::to_string(i), "Lokbilder/lok_" + std::to_string(i) + ".png");
    config["lokomotiv_billeder"] = std::move(index);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        const QByteArray text = serialize_config(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            state.SkipWithError("the settings file could not be written");
            return;
        }
        state.counters["file_mib"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    }
    for (auto _ : state) {
        ConfigDocument read;
        if (now) {
            QString error;
            bool exists = false;
            read = read_config_file(path, &error, &exists);
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            read = read_as_before(file.readAll());
        }
        const ConfigDocument *read_index = find_member(read, "lokomotiv_billeder");
        if (!read_index || read_index->size() != static_cast<size_t>(entries)) {
            state.SkipWithError("the settings file did not read back");
            return;
        }
        benchmark::DoNotOptimize(read);
    }
}
// Before only up to 30,000 entries: at 300,000 a single read takes minutes.
BENCHMARK(BM_SettingsRead)
    ->ArgNames({"entries", "now"})
    ->Args({10000, 0})
    ->Args({30000, 0})
    ->Args({10000, 1})
    ->Args({30000, 1})
    ->Args({300000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
