// sporvisaren-bench-freeze: freezes measured from outside the program. For
// each input, a private mosquitto on a loopback port, a settings file in a
// scratch APPDATA, the real program under Xvfb, and tools/wm_ping timing the
// window's answers to _NET_WM_PING (answered on the GUI thread, so an
// answer's delay is the time the GUI thread was held). Records the longest
// and 99th-percentile answer, the peak resident set (VmHWM) and the resident
// set after the input (VmRSS). Linux only: it reads /proc and stops the
// program with SIGSTOP. scripts/bench-freeze builds it and runs it in a
// private keyring session; its usage is there.

#include "broker_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString topic = QStringLiteral("WDP/Custom/Sporvisaren/bench");
const QStringList all_cases =
    QStringLiteral("baseline msg50m msg1m name100k semi50m burst5k burst20k burst200k queued5k queued20k queued200k "
                   "brokenjpeg photos30 index300k vehicle15m vehicle200m")
        .split(QLatin1Char(' '));

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString environment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Runs the event loop until `done` holds or `timeout_ms` has passed, so that
// the program's output is read and stamped while the run waits.
bool spin_until(const std::function<bool()> &done, qint64 timeout_ms)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(timeout_ms))
            loop.quit();
    });
    tick.start(2);
    loop.exec();
    return done();
}

void pause_ms(qint64 ms)
{
    spin_until([] { return false; }, ms);
}

// A fixed argument list, written as one line.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

bool finished(const QProcess &process)
{
    return process.state() == QProcess::NotRunning;
}

// Runs the event loop until the process has ended, and no longer: the next
// step (a publish after a publish) follows at once, as in a shell.
void wait_finished(QProcess &process)
{
    QEventLoop loop;
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    if (!finished(process))
        loop.exec();
}

// Runs a program to its end while the event loop runs; false on failure.
bool run(const QString &program, const QStringList &arguments, const QString &input_file = QString(),
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!input_file.isEmpty())
        process.setStandardInputFile(input_file);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    wait_finished(process);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The number after `key=` in `text`, as the text has it; empty when absent.
QString value_of(const QString &text, const char *key)
{
    const QRegularExpression pattern(QStringLiteral("(?:^|[ \\n])") + QRegularExpression::escape(QLatin1String(key)) +
                                     QStringLiteral("=([-0-9.]*)"));
    QString value;
    auto it = pattern.globalMatch(text);
    while (it.hasNext())
        value = it.next().captured(1);
    return value;
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ---- Inputs, made once

class Data
{
public:
    Data(const QString &folder, const QString &source_root) : folder(folder), source_root(source_root) {}

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }

    bool make() const
    {
        QDir().mkpath(folder);
        return _make_broken_jpeg() && _make_photos() && _make_sentinels() &&
               _make_vehicle_file(path(QStringLiteral("vehicle15m/Vehicles/WDVehicles_Stat_1.DAT")),
                                  15 * 1024 * 1024 - 100) &&
               _make_vehicle_file(path(QStringLiteral("vehicle200m/Vehicles/WDVehicles_Stat_1.DAT")), 200000000);
    }

    // `prefix`, `count` times `fill`, then `suffix`: one long message.
    QString long_message(const QString &name, const QByteArray &prefix, char fill, int count,
                         const QByteArray &suffix) const
    {
        QString file = path(name);
        if (!QFileInfo::exists(file) && !write_bytes(file, prefix + QByteArray(count, fill) + suffix))
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

    // N distinct keys (every thousandth for the board), then sentinel 1.
    QString burst(int count) const
    {
        QString file = path(QStringLiteral("burst%1.txt").arg(count));
        if (QFileInfo::exists(file))
            return file;
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            if (i % 1000 == 0)
                bytes += QStringLiteral("KH;%1;RO;1;12:00;12:05;L%1\n").arg(i).toLatin1();
            else
                bytes += QStringLiteral("S%1;%2;RO;1;12:00;12:05;L%2\n").arg(i % 997).arg(i).toLatin1();
        }
        bytes += "KH;91;XX;1;23:59;23:59;SENTINEL1\n";
        if (!write_bytes(file, bytes))
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

    // 300,000 index entries, as settings members' text.
    QByteArray index300k() const
    {
        const QString file = path(QStringLiteral("index300k.json"));
        if (!QFileInfo::exists(file)) {
            QByteArray bytes;
            for (int i = 0; i < 300000; ++i)
                bytes += QStringLiteral("%1\"%2\":\"/billeder/lok%2.png\"")
                             .arg(i ? QStringLiteral(",") : QString())
                             .arg(200000 + i)
                             .toLatin1();
            if (!write_bytes(file, bytes))
                qFatal("cannot write %s", qPrintable(file));
        }
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    // A large JPEG cut short: the decoder fails part-way, after most of the work.
    bool _make_broken_jpeg() const
    {
        const QString broken = path(QStringLiteral("broken.jpg"));
        if (QFileInfo::exists(broken))
            return true;
        // Debian's ImageMagick policy allows 256 MiB of pixels; this picture needs more.
        const QByteArray policy = "<policymap>\n"
                                  "<policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
                                  "<policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
                                  "<policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                                  "<policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
                                  "</policymap>\n";
        const QString noise = path(QStringLiteral("noise1024.png"));
        const QString full = path(QStringLiteral("full8192.jpg"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MAGICK_CONFIGURE_PATH"), path(QStringLiteral("magick")));
        if (!write_bytes(path(QStringLiteral("magick/policy.xml")), policy) ||
            !run(QStringLiteral("convert"), words("-size 1024x1024 xc:gray +noise Random") << noise) ||
            !run(QStringLiteral("convert"),
                 words("-size 8192x8192") << QStringLiteral("tile:") + noise << words("-quality 92") << full, QString(),
                 env))
            return false;
        QFile in(full);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = in.readAll();
        in.remove();
        return write_bytes(broken, bytes.left(bytes.size() * 3 / 4));
    }

    // 30 distinct 12-megapixel photographs (4000 x 3000), from a real photo; five at a time.
    bool _make_photos() const
    {
        if (QFileInfo::exists(path(QStringLiteral("photos/photo29.jpg"))))
            return true;
        QDir().mkpath(path(QStringLiteral("photos")));
        const QString source = source_root + QStringLiteral("/bench/photos/picture0b_2572.jpg");
        std::vector<std::unique_ptr<QProcess>> running;
        bool ok = true;
        for (int i = 0; i < 30 || !running.empty();) {
            running.erase(std::remove_if(running.begin(), running.end(),
                                         [&](const std::unique_ptr<QProcess> &p) {
                                             if (!finished(*p))
                                                 return false;
                                             ok = ok && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
                                             return true;
                                         }),
                          running.end());
            if (i < 30 && running.size() < 5) {
                auto process = std::make_unique<QProcess>();
                process->start(QStringLiteral("convert"), QStringList{source}
                                                              << words("-resize 4000x3000! -roll")
                                                              << QStringLiteral("+%1+%2").arg(i * 131).arg(i * 37)
                                                              << words("-quality 90")
                                                              << path(QStringLiteral("photos/photo%1.jpg").arg(i)));
                running.push_back(std::move(process));
                ++i;
                continue;
            }
            pause_ms(20);
        }
        return ok;
    }

    // Files that exist yet hold no picture: each named on the board gives a
    // "[DEBUG] Kunne ikke loade billede" line at every rebuild, the end signal
    // of a run (the GUI thread writes it after every message before it).
    bool _make_sentinels() const
    {
        for (int k = 1; k <= 3; ++k) {
            const QString file = path(QStringLiteral("sentinel%1.png").arg(k));
            if (!QFileInfo::exists(file) && !write_bytes(file, "no picture\n"))
                return false;
        }
        return true;
    }

    static bool _make_vehicle_file(const QString &file, qint64 bytes)
    {
        if (QFileInfo::exists(file))
            return true;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        QByteArray chunk;
        for (qint64 total = 0, i = 0; total < bytes; ++i) {
            const QByteArray line = "f1\tf2\tf3\t" + QByteArray::number(100000 + i) +
                                    "\tf5\tf6\tf7\tf8\tf9\tf10\tf11\tf12\tf13\tf14\tf15\tf16\tf17\tf18\tf19\tL" +
                                    QByteArray::number(100000 + i) + ".jpg\r\n";
            chunk += line;
            total += line.size();
            if (chunk.size() > (1 << 20) && out.write(chunk) != chunk.size())
                return false;
            if (chunk.size() > (1 << 20))
                chunk.clear();
        }
        return out.write(chunk) == chunk.size();
    }

    QString folder;
    QString source_root;
};

// ---- One run

struct Tools
{
    QString ping;
    QStringList ping_arguments; // SPORVISAREN_FREEZE_PING_ARGS
};

class Run
{
public:
    Run(const QString &folder, const QString &binary, const Tools &tools, const Data &data)
        : folder(folder), binary(binary), tools(tools), data(data)
    {
    }
    ~Run() { finish(); }

    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Ends what the case left running; the figures, space-separated with a leading space.
    QString finish()
    {
        if (ping)
            _stop_ping("");
        if (program)
            _stop_program();
        return figures;
    }

    // The cases

    void baseline()
    {
        if (!_connected_program(QString(), 30))
            return;
        _wait_window(30);
        _start_ping();
        pause_ms(3000);
        _stop_ping("");
        _memory("after_");
    }

    // One long message, then ordinary messages; the window's longest answer during each part.
    void long_message(const QString &file, int timeout_s)
    {
        if (!_connected_program(QStringLiteral("\"lokomotiv_billeder\":{") + _sentinel_index() + QLatin1Char('}'), 30))
            return;
        pause_ms(1000);
        _memory("before_");
        _start_ping();
        const qint64 t0 = now_ms();
        _publish({QStringLiteral("-f"), file});
        _drain(1, timeout_s, t0);
        _settle(timeout_s);
        pause_ms(1000);
        _stop_ping("");
        _memory("after_");
        _start_ping();
        _ordinary_messages(10, 200);
        _drain(2, 30, now_ms());
        _settle(30);
        _stop_ping("later_");
    }

    // N distinct keys in one burst, then the sentinel: the time until the GUI
    // thread has processed them all. Queued: published while the program is
    // stopped, so that it all waits at the broker and in the socket and
    // arrives faster than any publisher sends.
    void burst(int count, int timeout_s, bool queued)
    {
        const QString file = data.burst(count);
        if (!_connected_program(QStringLiteral("\"lokomotiv_billeder\":{") + _sentinel_index() + QLatin1Char('}'), 30))
            return;
        pause_ms(1000);
        qint64 t0 = 0;
        if (queued) {
            ::kill(static_cast<pid_t>(program->processId()), SIGSTOP);
            t0 = now_ms();
            _publish({QStringLiteral("-l")}, file);
            _figure("publish_ms", QString::number(now_ms() - t0));
            pause_ms(500);
            t0 = now_ms();
            ::kill(static_cast<pid_t>(program->processId()), SIGCONT);
            _start_ping();
        } else {
            _start_ping();
            t0 = now_ms();
            _publish({QStringLiteral("-l")}, file);
            _figure("publish_ms", QString::number(now_ms() - t0));
        }
        if (_wait_output(QStringLiteral("sentinel1.png"), 1, timeout_s)) {
            const qint64 ms = _line_ms(QStringLiteral("sentinel1.png"), 1) - t0;
            _figure("drain_ms", QString::number(ms));
            _figure("rate_per_s", QString::asprintf("%.0f", count * 1000.0 / static_cast<double>(ms)));
        } else {
            _figure("drain_ms", QString::number(now_ms() - t0));
            _timed_out();
        }
        _settle(10);
        _stop_ping("");
        _memory("after_");
    }

    // A truncated 8192 x 8192 JPEG on the board: after its first attempt, what
    // each later rebuild costs.
    void broken_jpeg()
    {
        if (!_connected_program(QStringLiteral("\"lokomotiv_billeder\":{\"BROKEN\":\"%1\",%2}")
                                    .arg(data.path(QStringLiteral("broken.jpg")), _sentinel_index()),
                                30))
            return;
        pause_ms(1000);
        const QString name = QStringLiteral("broken.jpg");
        qint64 t0 = now_ms();
        _publish({QStringLiteral("-m"), QStringLiteral("KH;1;RO;1;12:00;12:05;BROKEN")});
        if (!_wait_output(name, 1, 60)) {
            _timed_out();
            return;
        }
        _figure("first_ms", QString::number(_line_ms(name, 1) - t0));
        const int before = _count_lines(name);
        _start_ping(words("--interval 2"));
        t0 = now_ms();
        _ordinary_messages(20, 100);
        _drain(1, 60, t0);
        _settle(30);
        _stop_ping("later_");
        _figure("rebuilds", QString::number(_count_lines(name) - before));
        _memory("after_");
    }

    // 30 photographs of 12 megapixels, new to the program, on the board from
    // the start (retained messages): the time from the start until the
    // window's last block, and the longest block.
    void photos30()
    {
        if (!_start_broker())
            return;
        QStringList index;
        for (int i = 0; i < 30; ++i) {
            index
                << QStringLiteral("\"P%1\":\"%2\"").arg(i).arg(data.path(QStringLiteral("photos/photo%1.jpg").arg(i)));
            _publish({QStringLiteral("-r"), QStringLiteral("-m"),
                      QStringLiteral("KH;%1;RO;1;12:00;12:05;P%2").arg(10 + i).arg(i)},
                     QString(), topic + QStringLiteral("/p%1").arg(i));
        }
        _write_settings(QStringLiteral("\"lokomotiv_billeder\":{") + index.join(QLatin1Char(',')) + QLatin1Char('}'));
        _start_program();
        _start_ping(words("--find-timeout 30 --duration 20 --slow 40"));
        wait_finished(*ping);
        ping.reset();
        const QString text = _read_text(_ping_file());
        _figure("max_ms", value_of(text, "max_ms"));
        _figure("p99_ms", value_of(text, "p99_ms"));
        // The ping started with the program; the last answer held 40 ms or
        // more marks the end of the last decode.
        _figure("shown_ms", value_of(text, "last_slow_end_ms"));
        _memory("after_");
    }

    // A settings file with 300,000 index entries and no project folder.
    void index300k()
    {
        if (!_start_broker())
            return;
        _write_settings(QStringLiteral("\"lokomotiv_billeder\":{") + QString::fromLatin1(data.index300k()) +
                        QLatin1Char(',') + _sentinel_index() + QLatin1Char('}'));
        _start_program();
        if (!_wait_window(60) || !_wait_output(QStringLiteral("MQTT forbundet"), 1, 30))
            return;
        // A board of 30 rows whose locomotives are not in the index (the longest look-up).
        for (int i = 1; i <= 30; ++i)
            _publish({QStringLiteral("-m"), QStringLiteral("KH;%1;RO;1;12:00;12:05;X%2").arg(100 + i).arg(i)});
        _drain(1, 60, now_ms());
        _start_ping(words("--interval 2"));
        _ordinary_messages(20, 100);
        _drain(2, 60, now_ms());
        _settle(30);
        _stop_ping("later_");
        _memory("after_");
    }

    void vehicle(const QString &project, int timeout_s)
    {
        if (!_start_broker())
            return;
        _write_settings(QStringLiteral("\"WdpProjekt\":\"%1\"").arg(project));
        _start_program();
        _wait_window(timeout_s);
        _figure("skipped", QString::number(_count_lines(QStringLiteral("springes over"))));
        _memory("after_");
    }

private:
    void _figure(const QString &name, const QString &value)
    {
        figures += QLatin1Char(' ') + name + QLatin1Char('=') + (value.isEmpty() ? QStringLiteral("nan") : value);
    }
    void _figure(const char *name, const QString &value) { _figure(QString::fromLatin1(name), value); }
    void _timed_out() { _figure("timeout", QStringLiteral("1")); }

    static QString _read_text(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString _ping_file() const { return folder + QStringLiteral("/ping.txt"); }

    // The broker, quiet as one in use, with unbounded queues (the queued
    // cases hold every message for a stopped program).
    bool _start_broker()
    {
        broker = std::make_unique<BrokerFixture>(BrokerFixture::Logging::Quiet);
        if (broker->start())
            return true;
        std::fprintf(stderr, "mosquitto does not start: %s\n", qPrintable(broker->error()));
        return false;
    }

    void _publish(const QStringList &arguments, const QString &input_file = QString(), const QString &to = topic)
    {
        run(QStringLiteral("mosquitto_pub"),
            words("-h 127.0.0.1 -p") << QString::number(broker->port()) << QStringLiteral("-t") << to << arguments,
            input_file);
    }

    // The settings file: station KH, the broker, and members given as JSON
    // text (`"name": value` pairs, or empty).
    void _write_settings(const QString &members) const
    {
        QString text = QStringLiteral("{\"stationer\":[{\"StationKort\":\"KH\",\"StationLang\":\"København H\"}],"
                                      "\"mqtt\":{\"host\":\"127.0.0.1\",\"port\":%1,\"username\":\"\","
                                      "\"use_tls\":false}")
                           .arg(broker->port());
        if (!members.isEmpty())
            text += QLatin1Char(',') + members;
        text += QStringLiteral("}\n");
        if (!write_bytes(folder + QStringLiteral("/app/Sporvisaren/sporvisaren_settings.json"), text.toUtf8()))
            qFatal("cannot write the settings file");
    }

    QString _sentinel_index() const
    {
        return QStringLiteral("\"SENTINEL1\":\"%1\",\"SENTINEL2\":\"%2\",\"SENTINEL3\":\"%3\"")
            .arg(data.path(QStringLiteral("sentinel1.png")), data.path(QStringLiteral("sentinel2.png")),
                 data.path(QStringLiteral("sentinel3.png")));
    }

    // The program, its output read as it comes: each line with the time
    // (ms since the epoch) at which it was written, so that the figures
    // taken from it do not carry the delay of a wait.
    void _start_program()
    {
        started_at = now_ms();
        output_file.setFileName(folder + QStringLiteral("/output.txt"));
        output_file.open(QIODevice::WriteOnly);
        program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), folder + QStringLiteral("/app"));
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(program.get(), &QProcess::readyReadStandardOutput, program.get(), [this] { _read_output(); });
        program->start(binary, QStringList());
        program->waitForStarted(10000);
    }

    void _read_output()
    {
        const qint64 at = now_ms();
        pending += program->readAllStandardOutput();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            lines.emplace_back(at, line);
            output_file.write(QByteArray::number(at) + ' ' + line + '\n');
        }
    }

    bool _program_running() const { return program && program->state() == QProcess::Running; }

    int _count_lines(const QString &pattern) const
    {
        const QByteArray needle = pattern.toUtf8();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const auto &line) { return line.second.contains(needle); }));
    }

    // The time at which the program wrote the `count`-th line with `pattern`.
    qint64 _line_ms(const QString &pattern, int count) const
    {
        const QByteArray needle = pattern.toUtf8();
        for (const auto &line : lines)
            if (line.second.contains(needle) && --count == 0)
                return line.first;
        return 0;
    }

    // Waits until `pattern` occurs on `count` lines of the program's output;
    // false after `timeout_s` or when the program has ended.
    bool _wait_output(const QString &pattern, int count, int timeout_s)
    {
        spin_until([&] { return _count_lines(pattern) >= count || !_program_running(); }, qint64{timeout_s} * 1000);
        return _count_lines(pattern) >= count;
    }

    void _start_ping(const QStringList &arguments = QStringList())
    {
        ping = std::make_unique<QProcess>();
        ping->setProcessChannelMode(QProcess::MergedChannels);
        ping->setStandardOutputFile(_ping_file());
        ping->start(tools.ping, QStringList{QStringLiteral("--pid"), QString::number(program->processId())}
                                    << words("--interval 5 --find-timeout 120") << tools.ping_arguments << arguments);
        ping->waitForStarted(10000);
    }

    void _stop_ping(const char *prefix)
    {
        ::kill(static_cast<pid_t>(ping->processId()), SIGINT);
        wait_finished(*ping);
        ping.reset();
        QString line;
        for (const QString &text : _read_text(_ping_file()).split(QLatin1Char('\n')))
            if (text.startsWith(QLatin1String("pings=")))
                line = text;
        _figure(QString::fromLatin1(prefix) + QLatin1String("max_ms"), value_of(line, "max_ms"));
        _figure(QString::fromLatin1(prefix) + QLatin1String("p99_ms"), value_of(line, "p99_ms"));
        _figure(QString::fromLatin1(prefix) + QLatin1String("unanswered"), value_of(line, "unanswered"));
    }

    // wm_ping on its own, to its end, while the program's output is read.
    QString _ping_once(const QStringList &arguments, bool *ok)
    {
        QProcess one_ping;
        one_ping.setStandardErrorFile(QProcess::nullDevice());
        one_ping.start(tools.ping,
                       QStringList{QStringLiteral("--pid"), QString::number(program->processId())} + arguments);
        one_ping.waitForStarted(10000);
        wait_finished(one_ping);
        *ok = one_ping.exitStatus() == QProcess::NormalExit && one_ping.exitCode() == 0;
        return QString::fromUtf8(one_ping.readAllStandardOutput());
    }

    // The start to the window: mapped, then the first ping answered.
    bool _wait_window(int timeout_s)
    {
        bool ok = false;
        const QString line =
            _ping_once(words("--wait-mapped --find-timeout")
                           << QString::number(timeout_s) << QStringLiteral("--since") << QString::number(started_at),
                       &ok);
        if (line.startsWith(QLatin1String("window="))) {
            _figure("mapped_ms", value_of(line, "mapped_ms"));
            _figure("window_ms", value_of(line, "first_answer_ms"));
            return true;
        }
        _figure("window_ms", QString::number(now_ms() - started_at));
        _timed_out();
        return false;
    }

    // Waits until the window answers a ping of its own again: painting the
    // board (after the last line) can hold it for long.
    void _settle(int timeout_s)
    {
        bool ok = false;
        _ping_once(words("--wait-mapped --find-timeout") << QString::number(timeout_s), &ok);
        if (!ok)
            _timed_out();
    }

    double _status_mib(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(program ? program->processId() : 0));
        if (!program || !status.open(QIODevice::ReadOnly | QIODevice::Text))
            return 0;
        const QByteArray prefix = QByteArray(field) + ':';
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
        return 0;
    }

    void _memory(const char *prefix)
    {
        _figure(QString::fromLatin1(prefix) + QLatin1String("rss_mib"),
                QString::asprintf("%.1f", _status_mib("VmRSS")));
    }

    void _stop_program()
    {
        _figure("peak_mib", QString::asprintf("%.1f", _status_mib("VmHWM")));
        program->terminate();
        if (!program->waitForFinished(30000)) {
            program->kill();
            program->waitForFinished(10000);
        }
        _read_output();
        program.reset();
        broker.reset();
    }

    // Starts the broker and the program with these settings members and
    // waits for the connection; false (with a figure) if it does not come.
    bool _connected_program(const QString &members, int timeout_s)
    {
        if (!_start_broker())
            return false;
        _write_settings(members);
        _start_program();
        if (!_wait_output(QStringLiteral("MQTT forbundet"), 1, timeout_s)) {
            _timed_out();
            return false;
        }
        return true;
    }

    void _ordinary_messages(int count, int spacing_ms)
    {
        for (int i = 1; i <= count; ++i) {
            _publish({QStringLiteral("-m"), QStringLiteral("KH;7;RO;1;12:%1;12:30;L7").arg(10 + i % 50)});
            pause_ms(spacing_ms);
        }
    }

    // Publishes sentinel k and waits for its line; records the drain time since `since`.
    void _drain(int k, int timeout_s, qint64 since)
    {
        _publish({QStringLiteral("-m"), QStringLiteral("KH;9%1;XX;1;23:59;23:59;SENTINEL%1").arg(k)});
        const QString name = QStringLiteral("sentinel%1.png").arg(k);
        if (_wait_output(name, 1, timeout_s)) {
            _figure(QStringLiteral("drain%1_ms").arg(k), QString::number(_line_ms(name, 1) - since));
        } else {
            _figure(QStringLiteral("drain%1_ms").arg(k), QString::number(now_ms() - since));
            _timed_out();
        }
    }

    QString folder;
    QString binary;
    const Tools &tools;
    const Data &data;
    std::unique_ptr<BrokerFixture> broker;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<QProcess> ping;
    QFile output_file;
    QByteArray pending;
    std::vector<std::pair<qint64, QByteArray>> lines;
    qint64 started_at = 0;
    QString figures;
};

void run_case(Run &run, const QString &name, const Data &data)
{
    if (name == QLatin1String("baseline"))
        run.baseline();
    else if (name == QLatin1String("msg50m"))
        run.long_message(data.long_message(QStringLiteral("msg50m.txt"), "KH;1;RO;2;12:00;12:05;", 'A', 50000000, ""),
                         120);
    else if (name == QLatin1String("msg1m"))
        run.long_message(data.long_message(QStringLiteral("msg1m.txt"), "KH;1;RO;2;12:00;12:05;", 'A', 1000000, ""),
                         60);
    else if (name == QLatin1String("name100k"))
        run.long_message(data.long_message(QStringLiteral("name100k.txt"), "", 'N', 100000, ";1;KH;2;12:00;12:05;L1"),
                         60);
    else if (name == QLatin1String("semi50m"))
        run.long_message(data.long_message(QStringLiteral("semi50m.txt"), "", ';', 50000000, ""), 120);
    else if (name == QLatin1String("burst5k"))
        run.burst(5000, 60, false);
    else if (name == QLatin1String("burst20k"))
        run.burst(20000, 90, false);
    else if (name == QLatin1String("burst200k"))
        run.burst(200000, 90, false);
    else if (name == QLatin1String("queued5k"))
        run.burst(5000, 60, true);
    else if (name == QLatin1String("queued20k"))
        run.burst(20000, 90, true);
    else if (name == QLatin1String("queued200k"))
        run.burst(200000, 90, true);
    else if (name == QLatin1String("brokenjpeg"))
        run.broken_jpeg();
    else if (name == QLatin1String("photos30"))
        run.photos30();
    else if (name == QLatin1String("index300k"))
        run.index300k();
    else if (name == QLatin1String("vehicle15m"))
        run.vehicle(data.path(QStringLiteral("vehicle15m")), 60);
    else if (name == QLatin1String("vehicle200m"))
        run.vehicle(data.path(QStringLiteral("vehicle200m")), 60);
}

// ---- The report

// The median and the range of each figure of each case and build, in the
// order they first came.
void print_summary(const QStringList &lines, int runs)
{
    std::printf("\n== median (min..max) over %d runs\n", runs);
    QStringList keys;
    std::map<QString, QStringList> names;
    std::map<std::pair<QString, QString>, std::vector<double>> values;
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString key = words.value(0) + QLatin1Char(' ') + words.value(1);
        if (!keys.contains(key))
            keys << key;
        for (int i = 3; i < words.size(); ++i) {
            const QString name = words[i].section(QLatin1Char('='), 0, 0);
            auto &list = values[{key, name}];
            if (list.empty())
                names[key] << name;
            list.push_back(words[i].section(QLatin1Char('='), 1).toDouble());
        }
    }
    for (const QString &key : keys) {
        QString out = key + QLatin1Char(':');
        for (const QString &name : names[key]) {
            std::vector<double> v = values[{key, name}];
            std::sort(v.begin(), v.end());
            const size_t c = v.size();
            const double median = c % 2 ? v[c / 2] : (v[c / 2 - 1] + v[c / 2]) / 2;
            out += QString::asprintf(" %s=%g (%g..%g)", qPrintable(name), median, v.front(), v.back());
        }
        std::printf("%s\n", qPrintable(out));
    }
}

// ---- The X server, one for all runs

class XServer
{
public:
    bool start(const QString &log)
    {
        process.setStandardErrorFile(log);
        process.start(QStringLiteral("Xvfb"), words("-displayfd 1 -screen 0 1280x1024x24 -nolisten tcp"));
        QByteArray number;
        spin_until(
            [&] {
                number += process.readAllStandardOutput();
                return number.contains('\n') || finished(process);
            },
            10000);
        number = number.trimmed();
        if (number.isEmpty())
            return false;
        qputenv("DISPLAY", ":" + number);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("QT_QPA_PLATFORMTHEME");
        return true;
    }
    ~XServer()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

private:
    QProcess process;
};

int usage()
{
    std::fprintf(stderr, "usage: sporvisaren-bench-freeze [--runs N] [--cases a,b] LABEL=BINARY...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    QStringList cases = all_cases;
    QList<QPair<QString, QString>> binaries;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt();
        else if (argument == QLatin1String("--cases") && i + 1 < arguments.size())
            cases = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (argument.contains(QLatin1Char('=')) && !argument.startsWith(QLatin1Char('-')))
            binaries << qMakePair(argument.section(QLatin1Char('='), 0, 0), argument.section(QLatin1Char('='), 1));
        else
            return usage();
    }
    for (const QString &name : cases)
        if (!all_cases.contains(name))
            return usage();
    if (binaries.isEmpty())
        binaries << qMakePair(QStringLiteral("after"), QStringLiteral(SPORVISAREN_PROGRAM));

    const QString work = environment("SPORVISAREN_FREEZE_WORK", QStringLiteral(BENCH_FREEZE_WORK));
    const Data data(work + QStringLiteral("/data"), QStringLiteral(SPORVISAREN_SOURCE_DIR));
    const QString out_path = environment("SPORVISAREN_FREEZE_OUT", work + QStringLiteral("/results.txt"));
    Tools tools;
    tools.ping = environment("SPORVISAREN_WM_PING", QStringLiteral(SPORVISAREN_WM_PING));
    tools.ping_arguments =
        qEnvironmentVariable("SPORVISAREN_FREEZE_PING_ARGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QDir().mkpath(work);
    if (!QFileInfo(tools.ping).isExecutable()) {
        std::fprintf(stderr, "no %s: build the target wm_ping\n", qPrintable(tools.ping));
        return 2;
    }
    XServer x_server;
    if (!x_server.start(work + QStringLiteral("/xvfb.log"))) {
        std::fprintf(stderr, "Xvfb does not start\n");
        return 1;
    }
    if (!data.make()) {
        std::fprintf(stderr, "cannot make the inputs in %s\n", qPrintable(data.path(QString())));
        return 1;
    }
    QFile out(out_path);
    if (!out.open(QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out_path));
        return 1;
    }

    // Runs outermost, so that the cases and binaries alternate and a slow
    // spell of the machine falls on all of them alike.
    QStringList lines;
    for (int number = 1; number <= runs; ++number) {
        for (const QString &name : cases) {
            for (const auto &binary : binaries) {
                const QString folder = work + QStringLiteral("/runs/%1-%2-%3").arg(name, binary.first).arg(number);
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                Run run(folder, binary.second, tools, data);
                run_case(run, name, data);
                const QString line = QStringLiteral("%1 %2 %3").arg(name, binary.first).arg(number) + run.finish();
                std::printf("%s\n", qPrintable(line));
                std::fflush(stdout);
                out.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                           QLatin1Char(' ') + line + QLatin1Char('\n'))
                              .toUtf8());
                out.flush();
                lines << line;
            }
        }
    }
    print_summary(lines, runs);
    return 0;
}
