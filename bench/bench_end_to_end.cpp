// The whole road of a message, through a real local mosquitto into the real
// main window: the simulator's burst against mosquitto_sub, the retained
// burst at start-up, and the memory after many distinct keys.

#include "bench_support.h"

#include "broker_fixture.h"
#include "capture_output.h"
#include "config_document.h"
#include "debug_window.h"
#include "main.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

const char topic_filter[] = "WDP/Custom/Sporvisaren/#";

// The simulator's project folder, made once and kept with the benchmark data.
QString sim_project(QString *error)
{
    QString folder = QStringLiteral(BENCH_DATA_DIR "/sim-project");
    if (!QFileInfo::exists(folder + QStringLiteral("/Vehicles"))) {
        if (!run_program(QStringLiteral(SPORVISAREN_SIM), {QStringLiteral("generate"), folder}, error))
            return QString();
        // Dated back, so that the picture cells keep them from the start.
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
        }
    }
    return folder;
}

// The settings file of the program: these stations, the project folder, and
// the broker on `port`.
void write_settings(const ConfigDocument &stations, const QString &project, quint16 port)
{
    ConfigDocument config = ConfigDocument::object();
    config["stationer"] = stations;
    config["WdpProjekt"] = project.toStdString();
    config["mqtt"] = {{"host", "localhost"}, {"port", port}, {"username", ""}, {"use_tls", false}};
    QString error;
    if (!write_config(config, &error))
        qFatal("cannot write the settings: %s", qPrintable(error));
}

ConfigDocument station(const char *short_name, const char *long_name)
{
    return ConfigDocument{{"StationKort", short_name}, {"StationLang", long_name}};
}

// The program's main window, counting the messages that its row table has
// processed; `on_message` runs after the board's rebuild of each.
class Program
{
public:
    Program()
    {
        const Clock::time_point start = Clock::now();
        window = std::make_unique<MainWindow>();
        window->show();
        construction_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        debug = window->findChild<DebugWidget *>();
        QObject::connect(debug, &DebugWidget::rowDataUpdated, debug, [this] {
            ++processed;
            if (processed == awaited)
                awaited_at = Clock::now();
            if (processed >= awaited && loop)
                loop->quit();
        });
    }

    // Runs the event loop until `count` messages in all have been processed.
    bool wait_for(int count, int timeout_ms)
    {
        awaited = count;
        if (processed >= count)
            return true;
        QEventLoop waiting;
        loop = &waiting;
        QTimer::singleShot(timeout_ms, &waiting, &QEventLoop::quit);
        waiting.exec();
        loop = nullptr;
        return processed >= count;
    }

    QTableWidget *table(const char *name) const { return window->findChild<QTableWidget *>(QLatin1String(name)); }

    std::unique_ptr<MainWindow> window;
    DebugWidget *debug = nullptr;
    qint64 construction_ns = 0;
    int processed = 0;
    int awaited = -1;
    Clock::time_point awaited_at;

private:
    QEventLoop *loop = nullptr;
};

// With the tests' broker, for the runs whose figure is not the broker's speed.
bool wait_for_program_subscription(const BrokerFixture &broker, int log_from)
{
    return broker.wait_for_log(QRegularExpression(QStringLiteral("Received SUBSCRIBE from ")), log_from);
}

// mosquitto_sub receiving `count` messages, on a thread of its own so that
// the GUI thread's work never delays it; `done` is when it has them all.
class Subscriber
{
public:
    Subscriber(quint16 port, int count)
    {
        thread = std::thread([this, port, count] {
            QProcess sub;
            sub.setStandardOutputFile(QProcess::nullDevice());
            sub.start(QStringLiteral("mosquitto_sub"),
                      {QStringLiteral("-h"), QStringLiteral("localhost"), QStringLiteral("-p"), QString::number(port),
                       QStringLiteral("-i"), QStringLiteral("bench-sub"), QStringLiteral("-t"),
                       QLatin1String(topic_filter), QStringLiteral("-C"), QString::number(count), QStringLiteral("-W"),
                       QStringLiteral("300")});
            sub.waitForFinished(-1);
            done_ns = Clock::now().time_since_epoch().count();
            succeeded = sub.exitStatus() == QProcess::NormalExit && sub.exitCode() == 0;
        });
    }
    ~Subscriber() { finish(); }

    void finish()
    {
        if (thread.joinable())
            thread.join();
    }
    bool ok() const { return succeeded; }
    Clock::time_point done() const { return Clock::time_point(Clock::duration(done_ns.load())); }

private:
    std::thread thread;
    std::atomic<Clock::rep> done_ns{0};
    std::atomic<bool> succeeded{false};
};

// N messages from the simulator's burst mode, received by the program and by
// mosquitto_sub at once. Both rates run from the simulator's start to the
// last message received; the ratio of the two is the figure.
void BM_EndToEnd(benchmark::State &state)
{
    const bool rows_shown = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    QString error;
    const QString project = sim_project(&error);
    BrokerFixture broker(BrokerFixture::Logging::Quiet);
    if (project.isEmpty() || !broker.start()) {
        state.SkipWithError(qPrintable(project.isEmpty() ? error : broker.error()));
        return;
    }
    write_settings(rows_shown ? ConfigDocument::array({station("KH", "København H")})
                              : ConfigDocument::array({station("XX", "Ingen tog")}),
                   project, broker.port());
    use_picture_cache(true);

    for (auto _ : state) {
        CapturedOutput quiet(stdout);
        const int log_from = broker.log().size();
        Program program;
        Subscriber sub(broker.port(), count);
        if (!broker.wait_for_subscribers(QLatin1String(topic_filter), 2, log_from) ||
            !broker.subscribers(QLatin1String(topic_filter), log_from).contains(QStringLiteral("bench-sub"))) {
            state.SkipWithError("no subscription");
            return;
        }
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.setStandardOutputFile(QProcess::nullDevice());
        const Clock::time_point start = Clock::now();
        sim.start(QStringLiteral(SPORVISAREN_SIM),
                  {QStringLiteral("run"), QStringLiteral("--host"), QStringLiteral("localhost"),
                   QStringLiteral("--port"), QString::number(broker.port()), QStringLiteral("--burst"),
                   QStringLiteral("--count"), QString::number(count), QStringLiteral("--quiet")});
        const bool received = program.wait_for(count, 300000);
        sub.finish();
        sim.waitForFinished(60000);
        if (!received || !sub.ok()) {
            state.SkipWithError("messages went missing");
            return;
        }
        const double program_s = seconds_between(start, program.awaited_at);
        const double sub_s = seconds_between(start, sub.done());
        state.SetIterationTime(program_s);
        state.counters["program_msgs_per_s"] = count / program_s;
        state.counters["mosquitto_sub_msgs_per_s"] = count / sub_s;
        state.counters["ratio"] = sub_s / program_s;
        const QTableWidget *departures = program.table("departure_table");
        const QTableWidget *arrivals = program.table("arrival_table");
        state.counters["rows_shown"] = departures->rowCount() + arrivals->rowCount();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EndToEnd)
    ->ArgNames({"rows", "messages"})
    ->Args({0, 20000})
    ->Args({1, 2000})
    ->Args({1, 5000})
    ->Args({1, 20000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 500 retained messages for 200 keys wait at the broker when the program
// starts; 30 of the keys are on the board of the selected station, each with
// a large picture of its own. Measured: the start as it is the first time,
// the first decode of the 30 pictures on its own, and the start once they
// are decoded.
constexpr int retained_messages = 500;
constexpr int retained_keys = 200;
constexpr int board_keys = 30;

QByteArray retained_payload(int message)
{
    const int key = message % retained_keys;
    const QString time = QStringLiteral("%1:%2")
                             .arg(6 + message / 60, 2, 10, QLatin1Char('0'))
                             .arg(message % 60, 2, 10, QLatin1Char('0'));
    QStringList fields;
    if (key < board_keys / 2)
        fields = QStringList{QStringLiteral("KH"), QString::number(key + 1), QStringLiteral("RO"), QStringLiteral("1")};
    else if (key < board_keys)
        fields = QStringList{QStringLiteral("S%1").arg(key), QStringLiteral("1"), QStringLiteral("KH"),
                             QString::number(key)};
    else
        fields = QStringList{QStringLiteral("S%1").arg(key), QStringLiteral("1"), QStringLiteral("T%1").arg(key % 7),
                             QStringLiteral("2")};
    const QString locomotive =
        locomotive_number(key < board_keys ? PictureSize::Large : PictureSize::Small, key % picture_count);
    fields << time << time << locomotive;
    return fields.join(QLatin1Char(';')).toUtf8();
}

// One start of the program with the retained messages waiting: the time
// from the window's construction until the board has all 500, and the
// longest single block of the GUI thread meanwhile.
struct BurstRun
{
    double settled_s = 0;
    double longest_block_s = 0;
};

bool run_startup_burst(BurstRun *run, QString *error)
{
    CapturedOutput quiet(stdout);
    BenchApplication::instance()->reset_longest_block();
    const Clock::time_point start = Clock::now();
    Program program;
    BenchApplication::instance()->note_block(program.construction_ns);
    if (!program.wait_for(retained_messages, 1800000)) {
        *error = QStringLiteral("retained messages went missing");
        return false;
    }
    const int shown = program.table("departure_table")->rowCount() + program.table("arrival_table")->rowCount();
    if (shown != board_keys) {
        *error = QStringLiteral("the board shows %1 rows, not %2").arg(shown).arg(board_keys);
        return false;
    }
    run->settled_s = seconds_between(start, program.awaited_at);
    run->longest_block_s = BenchApplication::instance()->longest_block_ns() / 1e9;
    return true;
}

void BM_StartupBurst(benchmark::State &state)
{
    BrokerFixture broker;
    if (!broker.start()) {
        state.SkipWithError(qPrintable(broker.error()));
        return;
    }
    for (int message = 0; message < retained_messages; ++message) {
        if (!broker.publish(QStringLiteral("WDP/Custom/Sporvisaren/burst/%1").arg(message), retained_payload(message),
                            true)) {
            state.SkipWithError("cannot publish");
            return;
        }
    }
    write_settings(ConfigDocument::array({station("KH", "København H"), station("RO", "Roskilde")}), bench_project(),
                   broker.port());

    for (auto _ : state) {
        QString error;
        // The first start: every picture of the board decoded for the first time.
        use_picture_cache(true);
        BurstRun cold;
        if (!run_startup_burst(&cold, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        // Those first decodes on their own.
        use_picture_cache(true);
        const Clock::time_point decoding = Clock::now();
        for (int key = 0; key < board_keys; ++key)
            delete ForsideWidget::_make_image_cell(picture_path(PictureSize::Large, key));
        const double first_decodes_s = seconds_between(decoding, Clock::now());
        // The start again, with the pictures decoded once already.
        BurstRun warm;
        if (!run_startup_burst(&warm, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.SetIterationTime(warm.settled_s);
        state.counters["settled_ms"] = cold.settled_s * 1000;
        state.counters["longest_block_ms"] = cold.longest_block_s * 1000;
        state.counters["first_decodes_ms"] = first_decodes_s * 1000;
        state.counters["settled_without_decodes_ms"] = warm.settled_s * 1000;
        state.counters["longest_block_without_decodes_ms"] = warm.longest_block_s * 1000;
    }
}
BENCHMARK(BM_StartupBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's memory after `keys` messages with distinct keys, sent by
// mosquitto_pub: peak resident set of the whole process, and its growth over
// the process before the window existed. Best run in a process of its own.
void BM_PeakMemory(benchmark::State &state)
{
    const int keys = static_cast<int>(state.range(0));
    BrokerFixture broker;
    if (!broker.start()) {
        state.SkipWithError(qPrintable(broker.error()));
        return;
    }
    write_settings(ConfigDocument::array({station("KH", "København H")}), bench_project(), broker.port());
    // Ten of the keys on the board of KH, with large pictures; the rest elsewhere.
    QTemporaryFile lines;
    if (!lines.open()) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (int key = 0; key < keys; ++key) {
        const QString line = key < 10 ? QStringLiteral("KH;F%1;RO;1;12:00;12:30;%2\n")
                                            .arg(key)
                                            .arg(locomotive_number(PictureSize::Large, key))
                                      : QStringLiteral("S%1;%2;T%3;1;12:00;12:30;%4\n")
                                            .arg(key / 10)
                                            .arg(key % 10)
                                            .arg(key % 7)
                                            .arg(locomotive_number(PictureSize::Small, key % picture_count));
        lines.write(line.toUtf8());
    }
    lines.close();
    use_picture_cache(true);

    for (auto _ : state) {
        CapturedOutput quiet(stdout);
        const qint64 before = resident_bytes();
        if (!reset_peak_resident()) {
            state.SkipWithError("the peak resident set cannot be measured here");
            return;
        }
        const int log_from = broker.log().size();
        const Clock::time_point start = Clock::now();
        Program program;
        if (!wait_for_program_subscription(broker, log_from)) {
            state.SkipWithError("no subscription");
            return;
        }
        QProcess pub;
        pub.setStandardInputFile(lines.fileName());
        pub.setProcessChannelMode(QProcess::ForwardedChannels);
        pub.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("localhost"), QStringLiteral("-p"),
                   QString::number(broker.port()), QStringLiteral("-t"), QStringLiteral("WDP/Custom/Sporvisaren/flood"),
                   QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-l")});
        const bool received = program.wait_for(keys, 600000);
        pub.waitForFinished(60000);
        if (!received || program.debug->row_data().size() != keys) {
            state.SkipWithError("messages went missing");
            return;
        }
        const qint64 peak = peak_resident_bytes();
        state.SetIterationTime(seconds_between(start, program.awaited_at));
        state.counters["peak_rss_mib"] = peak / 1048576.0;
        state.counters["growth_mib"] = (peak - before) / 1048576.0;
        state.counters["rows"] = program.debug->row_data().size();
    }
}
BENCHMARK(BM_PeakMemory)->ArgName("keys")->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
