#include "broker_fixture.h"
#include "built_program.h"
#include "capture_output.h"
#include "diagnostics.h"
#include "kept_logs.h"
#include "log_file.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

const QString stamp_format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QRegularExpression stamped_line(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)$"));

QStringList file_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeLast(); // after the last newline
    return lines;
}

// A clock that the test sets: the log's time, in seconds from a fixed start.
class TestClock
{
public:
    LogFile::Clock clock()
    {
        return [this] { return start.addSecs(elapsed); };
    }
    void set(int seconds) { elapsed = seconds; }
    QString stamp(int seconds) const { return start.addSecs(seconds).toString(stamp_format); }

private:
    const QDateTime start{QDate(2026, 12, 21), QTime(20, 15, 3)};
    int elapsed = 0;
};

// The built program binary as a child, in a user folder of its own, ended
// with SIGTERM when the run ends.
class ProgramRun
{
public:
    enum class Streams { Open, Closed };

    explicit ProgramRun(const QByteArray &settings_file, Streams streams = Streams::Open,
                        const std::function<void(const QString &app_dir)> &prepare = {})
    {
        QDir(dir.path()).mkpath(QStringLiteral("Sporvisaren"));
        QFile file(app_dir() + QStringLiteral("/sporvisaren_settings.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings_file) != settings_file.size())
            qFatal("cannot write the settings file");
        file.close();
        if (prepare)
            prepare(app_dir());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        const QString binary = qEnvironmentVariable("SPORVISAREN_BINARY");
        if (streams == Streams::Closed) {
#ifdef _WIN32
            // As from the Start menu or a console: no standard handles at all.
            process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
                arguments->startupInfo->dwFlags &= ~STARTF_USESTDHANDLES;
                arguments->startupInfo->hStdInput = nullptr;
                arguments->startupInfo->hStdOutput = nullptr;
                arguments->startupInfo->hStdError = nullptr;
                arguments->inheritHandles = false;
            });
            process.start(binary, QStringList());
#else
            process.start(
                QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" >&- 2>&-"), QStringLiteral("sh")} +
                    built_program_command(binary));
#endif
        } else {
            start_built_program(process, binary);
        }
        if (!process.waitForStarted(20000))
            qFatal("cannot start the program");
    }

    ~ProgramRun()
    {
        stop();
        keep_log_files(app_dir());
    }

    QString app_dir() const
    {
        return dir.filePath(QStringLiteral("Sporvisaren"));
    }
    QString log_path() const
    {
        return app_dir() + QStringLiteral("/sporvisaren.log");
    }
    QStringList log() const
    {
        return file_lines(log_path());
    }
    bool running() const
    {
        return process.state() == QProcess::Running;
    }

    // Ends the program; returns its standard output and standard error lines.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
        output_bytes += process.readAllStandardOutput();
        error_bytes += process.readAllStandardError();
    }
    QStringList output_lines()
    {
        output_bytes += process.readAllStandardOutput();
        return _lines_of(output_bytes);
    }
    QStringList error_lines()
    {
        error_bytes += process.readAllStandardError();
        return _lines_of(error_bytes);
    }

    // Waits until standard output holds `line` `count` times.
    bool wait_for_output(const QString &line, int count = 1)
    {
        QDeadlineTimer deadline(30000);
        while (output_lines().count(line) < count) {
            if (deadline.hasExpired() || !running())
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Waits until nothing more has been printed for `quiet_ms`.
    void wait_until_quiet(int quiet_ms = 1000)
    {
        int seen = -1;
        QDeadlineTimer quiet(quiet_ms);
        QDeadlineTimer deadline(30000);
        while (!quiet.hasExpired() && !deadline.hasExpired()) {
            const int now = output_lines().size() + error_lines().size();
            if (now != seen)
                quiet.setRemainingTime(quiet_ms);
            seen = now;
            QTest::qWait(20);
        }
    }

    // Waits until the log holds a line whose text (after the stamp) is `text`.
    bool wait_for_log(const QString &text)
    {
        QDeadlineTimer deadline(30000);
        while (!log_texts(log()).contains(text)) {
            if (deadline.hasExpired() || !running())
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    static QStringList log_texts(const QStringList &lines)
    {
        QStringList texts;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = stamped_line.match(line);
            texts << (match.hasMatch() ? match.captured(2) : QStringLiteral("<unstamped> ") + line);
        }
        return texts;
    }

private:
    static QStringList _lines_of(const QByteArray &bytes)
    {
        QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray output_bytes;
    QByteArray error_bytes;
};

QByteArray settings_for(quint16 port)
{
    return QByteArrayLiteral("{\"mqtt\": {\"host\": \"localhost\", \"port\": ") + QByteArray::number(port) + "}}";
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    // Events: "<second> <line>" adds a line at that time, "<second> END" ends
    // the log; the file is then compared line by line, "<second> <text>".
    void repeated_lines_are_counted_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("different lines all written")
            << QStringList{"0 A", "1 B", "2 A B", "2 END"} << QStringList{"0 A", "1 B", "2 A B"};
        QTest::newRow("a run of repeats counted before the next new line")
            << QStringList{"0 A", "1 A", "2 A", "3 B", "3 END"} << QStringList{"0 A", "3 A (gentaget 2 gange)", "3 B"};
        QTest::newRow("interleaved repeats counted, in the order first written")
            << QStringList{"0 A", "1 B", "2 A", "3 B", "4 A", "5 C", "5 END"}
            << QStringList{"0 A", "1 B", "5 A (gentaget 2 gange)", "5 B (gentaget 1 gange)", "5 C"};
        QTest::newRow("counted until the end")
            << QStringList{"0 A", "1 A", "599 A", "599 END"} << QStringList{"0 A", "599 A (gentaget 2 gange)"};
        QTest::newRow("after ten minutes the count, and the line anew")
            << QStringList{"0 A", "60 A", "600 A", "601 A", "700 END"}
            << QStringList{"0 A", "600 A (gentaget 1 gange)", "600 A", "700 A (gentaget 1 gange)"};
        QTest::newRow("after ten minutes a count goes before any next line")
            << QStringList{"0 A", "10 A", "700 B", "700 END"}
            << QStringList{"0 A", "700 A (gentaget 1 gange)", "700 B"};
        QTest::newRow("after ten minutes without repeats, no count")
            << QStringList{"0 A", "600 A", "600 END"} << QStringList{"0 A", "600 A"};
        QTest::newRow("a count once written starts again from nothing")
            << QStringList{"0 A", "1 A", "2 B", "3 A", "4 A", "5 END"}
            << QStringList{"0 A", "2 A (gentaget 1 gange)", "2 B", "5 A (gentaget 2 gange)"};
    }

    void repeated_lines_are_counted()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sporvisaren.log"));
        TestClock clock;
        {
            LogFile log(path, clock.clock());
            for (const QString &event : events) {
                const int space = event.indexOf(QLatin1Char(' '));
                clock.set(event.left(space).toInt());
                const QString line = event.mid(space + 1);
                if (line == QLatin1String("END"))
                    log.finish();
                else
                    log.add(line);
            }
            QVERIFY(!log.failed());
        }
        QStringList stamped;
        for (const QString &line : expected) {
            const int space = line.indexOf(QLatin1Char(' '));
            stamped << clock.stamp(line.left(space).toInt()) + line.mid(space);
        }
        QCOMPARE(file_lines(path), stamped);
    }

    // The file never passes 1 MiB: a line that fills it to exactly 1 MiB
    // goes in, the next one goes to a new file, after the full one has
    // replaced the older sporvisaren.log.1. A file already there is appended
    // to, its size counted.
    void full_file_is_renamed_and_a_new_one_begun()
    {
        // The size the README promises, stated here, not taken from the code.
        constexpr qint64 one_mib = 1048576;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sporvisaren.log"));
        const QString older = path + QStringLiteral(".1");
        QFile old_rotated(older);
        QVERIFY(old_rotated.open(QIODevice::WriteOnly));
        old_rotated.write("an older file\n");
        old_rotated.close();
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\n");
        earlier.close();

        TestClock clock;
        const QString filler(200, QLatin1Char('x'));
        // A line's bytes in the file: the stamp, a space, the text, the newline.
        const auto stamped_size = [](const QString &text) {
            return qint64(stamp_format.size()) + 1 + text.toUtf8().size() + 1;
        };
        const auto next_text = [&](int number) { return QStringLiteral("%1 %2").arg(number).arg(filler); };
        QStringList added;
        {
            LogFile log(path, clock.clock());
            // The lines differ, so none is folded; the last one before the
            // rename is as long as it takes to fill the file to exactly 1 MiB.
            for (qint64 size = QFileInfo(path).size(); size < one_mib;) {
                QString text = next_text(added.size());
                if (one_mib - size < 2 * stamped_size(text) + 10)
                    text += QString(int(one_mib - size - stamped_size(text)), QLatin1Char('x'));
                log.add(text);
                added << text;
                size += stamped_size(text);
            }
            QCOMPARE(QFileInfo(path).size(), one_mib);
            QCOMPARE(file_lines(older), QStringList{"an older file"});
            for (int i = 0; i < 3; ++i) {
                added << next_text(added.size());
                log.add(added.last());
            }
            QVERIFY(!log.failed());
        }
        QCOMPARE(QFileInfo(older).size(), one_mib);
        const QStringList full = file_lines(older);
        const QStringList fresh = file_lines(path);
        QCOMPARE(full.first(), QStringLiteral("earlier run"));
        QCOMPARE(fresh.size(), 3);
        QCOMPARE(ProgramRun::log_texts(full.mid(1) + fresh), added);
    }

    // Lines printed from several threads at once reach the log whole, each
    // once, beside standard output.
    void lines_from_threads_reach_the_log_whole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sporvisaren.log"));
        constexpr int threads = 4;
        constexpr int lines_each = 200;
        QByteArray printed;
        {
            CapturedOutput output(stdout);
            DiagnosticLog log(path);
            std::vector<std::thread> workers;
            workers.reserve(threads);
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([t] {
                    for (int i = 0; i < lines_each; ++i)
                        print_diagnostic(QStringLiteral("tråd %1 linje %2").arg(t).arg(i));
                });
            for (std::thread &worker : workers)
                worker.join();
            printed = output.text();
        }
        QCOMPARE(printed.count('\n'), threads * lines_each);
        const QStringList lines = file_lines(path);
        QCOMPARE(lines.size(), threads * lines_each);
        QStringList texts = ProgramRun::log_texts(lines);
        QStringList expected;
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < lines_each; ++i)
                expected << QStringLiteral("tråd %1 linje %2").arg(t).arg(i);
        texts.sort();
        expected.sort();
        QCOMPARE(texts, expected);
    }

    // The program's lines for an accepted and a refused connection, in the
    // log with the time they came; the refusal, repeated on every retry,
    // stands there once. Every line of the streams is in the log.
    void connection_lines_in_the_log_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("line");
        QTest::newRow("accepted") << false << QStringLiteral("MQTT forbundet");
        QTest::newRow("refused: a password is required") << true << QStringLiteral("MQTT forbindelse fejlede, rc= 5");
    }

    void connection_lines_in_the_log()
    {
        QFETCH(bool, refused);
        QFETCH(QString, line);
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));

        const QDateTime before =
            QDateTime::fromString(QDateTime::currentDateTime().toString(stamp_format), stamp_format);
        ProgramRun run(settings_for(refused ? broker.password_port() : broker.port()));
        QVERIFY(run.wait_for_output(line, refused ? 3 : 1));
        QVERIFY(run.wait_for_log(line));
        run.stop();
        const QDateTime after = QDateTime::currentDateTime();

        const QStringList log = run.log();
        QStringList texts;
        for (const QString &logged : log) {
            const QRegularExpressionMatch match = stamped_line.match(logged);
            QVERIFY2(match.hasMatch(), qPrintable(logged));
            const QDateTime stamp = QDateTime::fromString(match.captured(1), stamp_format);
            QVERIFY2(stamp >= before && stamp <= after, qPrintable(logged));
            texts << match.captured(2);
        }
        QCOMPARE(texts.count(line), 1);
        QCOMPARE(QSet<QString>(texts.begin(), texts.end()).size(), texts.size());
        const QStringList output = run.output_lines() + run.error_lines();
        QCOMPARE(QSet<QString>(texts.begin(), texts.end()), QSet<QString>(output.begin(), output.end()));
    }

    // A log that cannot be written (a folder in its place, which holds even
    // for root) is said once on standard error; all else stays the same.
    void log_that_cannot_be_written_changes_nothing_else()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        const QString connected = QStringLiteral("MQTT forbundet");

        ProgramRun normal(settings_for(broker.port()));
        ProgramRun blocked(settings_for(broker.port()), ProgramRun::Streams::Open,
                           [](const QString &app_dir) { QDir(app_dir).mkdir(QStringLiteral("sporvisaren.log")); });
        QVERIFY(normal.wait_for_output(connected));
        QVERIFY(blocked.wait_for_output(connected));
        QVERIFY(blocked.running());
        normal.wait_until_quiet();
        blocked.wait_until_quiet();
        normal.stop();
        blocked.stop();

        QCOMPARE(blocked.output_lines(), normal.output_lines());
        QStringList errors = blocked.error_lines();
        const QString failure =
            QStringLiteral("Logfilen %1 kan ikke skrives: ").arg(QDir::toNativeSeparators(blocked.log_path()));
        QCOMPARE(errors.size(), normal.error_lines().size() + 1);
        QVERIFY2(errors.first().startsWith(failure), qPrintable(errors.first()));
        errors.removeFirst();
        QCOMPARE(errors, normal.error_lines());
        QVERIFY(QFileInfo(blocked.log_path()).isDir());
    }

    // With standard output and error closed the program runs, and the log
    // holds its lines, each stamped once: it did not become stream 1 or 2.
    void closed_standard_streams()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramRun run(settings_for(broker.port()), ProgramRun::Streams::Closed);
        QVERIFY(run.wait_for_log(QStringLiteral("MQTT forbundet")));
        QTest::qWait(200);
        QVERIFY(run.running());
        const QStringList log = run.log();
        for (const QString &line : log)
            QVERIFY2(stamped_line.match(line).hasMatch(), qPrintable(line));
        const QStringList texts = ProgramRun::log_texts(log);
        QCOMPARE(texts.count(QStringLiteral("MQTT forbundet")), 1);
    }

    // On Windows the program is a windowed one, so no console window opens
    // beside it: the subsystem in its PE header says so.
    void windowed_program()
    {
#ifndef _WIN32
        QSKIP("only a Windows program has a subsystem");
#else
        QFile binary(qEnvironmentVariable("SPORVISAREN_BINARY"));
        QVERIFY(binary.open(QIODevice::ReadOnly));
        const QByteArray header = binary.read(4096);
        const auto at = [&header](int offset) {
            return static_cast<quint32>(static_cast<quint8>(header.at(offset))) |
                   static_cast<quint32>(static_cast<quint8>(header.at(offset + 1))) << 8;
        };
        const int pe = static_cast<int>(at(0x3c));
        QVERIFY(pe > 0 && pe + 24 + 70 < header.size());
        QCOMPARE(header.mid(pe, 4), QByteArray("PE\0\0", 4));
        // The optional header follows the 20-byte file header; Subsystem is at 68.
        QCOMPARE(at(pe + 24 + 68), quint32(IMAGE_SUBSYSTEM_WINDOWS_GUI));
#endif
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_log_file.moc"
