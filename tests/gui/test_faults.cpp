// Faults from outside the program: a broker that dies and comes back, a
// process killed in the middle of writing its settings, a full disk and a
// file-size limit, a flood of messages, and the broker password, which must
// never leave the credential store.

#include "broker_fixture.h"
#include "built_program.h"
#include "capture_output.h"
#include "config_document.h"
#include "credential_store.h"
#include "debug_window.h"
#include "diagnostics.h"
#include "file_size_limit.h"
#include "main.h"
#include "modal_boxes.h"
#include "process_memory.h"
#include "program_child.h"
#include "settings_window.h"
#include "test_env.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#ifdef __linux__
#include <unistd.h>
#endif

namespace {

const char *const topic = "WDP/Custom/Sporvisaren";

// Set in a child that writes numbered settings documents until it is killed;
// the value is the number of its first document.
const char *const write_loop_env = "SPORVISAREN_TEST_WRITE_LOOP_FROM";

QByteArray settings_file(const ConfigDocument &document)
{
    return QByteArray::fromStdString(document.dump());
}

ConfigDocument broker_settings(quint16 port)
{
    return {{"host", "localhost"}, {"port", port}};
}

// The main window in this process, with a user folder of its own.
class WindowRun
{
public:
    explicit WindowRun(const ConfigDocument &document)
    {
        user.write_settings(settings_file(document));
        window = std::make_unique<MainWindow>();
        debug = window->findChild<DebugWidget *>(QStringLiteral("debug"));
        if (!debug)
            qFatal("the main window has no Debug page");
    }

    const RowMap &rows() const { return debug->row_data(); }
    QTableWidget *table(const char *name) const { return window->findChild<QTableWidget *>(QLatin1String(name)); }

    bool has_station(const QString &from_station) const
    {
        for (const RowMap::Entry &entry : rows())
            if (entry.first.from_station == from_station)
                return true;
        return false;
    }

private:
    TestUserFolder user;
    std::unique_ptr<MainWindow> window;
    DebugWidget *debug = nullptr;
};

// ---- Settings written while the process is killed

// Document number n: every value depends on n, so a file that mixed two
// documents, or held part of one, would not be any of them.
ConfigDocument numbered_document(qint64 n)
{
    ConfigDocument stations = ConfigDocument::array();
    for (int i = 0; i < 400; ++i)
        stations.push_back({{"StationKort", "S" + std::to_string(i) + "-" + std::to_string(n)},
                            {"StationLang", "Station nummer " + std::to_string(i) + " i dokument " + std::to_string(n) +
                                                ", æøå ÆØÅ"}});
    ConfigDocument document = ConfigDocument::object();
    document["n"] = n;
    document["stationer"] = std::move(stations);
    document["fyld"] = std::string(200000, static_cast<char>('a' + n % 26));
    document["slut"] = n;
    return document;
}

// The child's work: documents from number `first` on, each announced on
// standard output once write_config has returned, until it is killed.
int write_settings_in_a_loop()
{
    QString error;
    if (!init_app_paths(&error))
        return 2;
    for (qint64 n = qEnvironmentVariable(write_loop_env).toLongLong();; ++n) {
        if (!write_config(numbered_document(n)))
            return 3;
        print_diagnostic(QStringLiteral("skrevet %1").arg(n));
    }
}

// ---- Full disk

// A small tmpfs mounted over a folder for the life of the object; needs root.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, int kib) : folder(folder)
    {
#ifdef __linux__
        if (geteuid() != 0) {
            error_text = QStringLiteral("the test is not run as root, and only root can mount a tmpfs");
            return;
        }
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1k").arg(kib), QStringLiteral("sporvisaren-test"), folder});
        if (!mount.waitForFinished(20000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
            error_text =
                QStringLiteral("mount failed: %1 %2").arg(mount.errorString(), QString::fromLocal8Bit(mount.readAll()));
            return;
        }
        is_mounted = true;
#else
        Q_UNUSED(kib);
        error_text = QStringLiteral("a tmpfs can be mounted on Linux only");
#endif
    }

    ~TmpfsMount()
    {
        if (is_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
    }

    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const
    {
        return is_mounted;
    }
    QString error() const
    {
        return error_text;
    }

private:
    QString folder;
    QString error_text;
    bool is_mounted = false;
};

#ifdef __linux__
// Fills the file system of `folder` until not one more byte fits; returns the filler's path.
QString fill_file_system(const QString &folder)
{
    QString path = folder + QStringLiteral("/fyld");
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    // What is left is less than a block: take it byte by byte.
    while (filler.write("x", 1) == 1 && filler.flush()) {
    }
    return path;
}
#endif

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// ---- Flood

// Message i of a flood over `keys` keys: the key is i modulo keys, and the
// departure time tells which round of the flood the row came from. With
// `to_board`, the first ten keys are departures from KH, the station on the
// board; otherwise no row concerns KH.
QByteArray flood_payload(int i, int keys, bool to_board)
{
    const int key = i % keys;
    const QByteArray station = to_board && key < 10 ? QByteArray("KH") : "S" + QByteArray::number(key / 10);
    return station + ";" + QByteArray::number(key % 10) + ";RO;" + QByteArray::number(key % 7) + ";runde " +
           QByteArray::number(i / keys) + ";12:31;V " + QByteArray::number(key % 50);
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { QCOMPARE(store_broker_password_entry(QString()).status, CredentialResult::Ok); }

    // Messages are published all the time, also while the broker is down.
    // After each of three restarts the program connects and subscribes
    // again by itself, and the rows published after the restart arrive.
    void broker_killed_and_restarted_three_times_while_messages_flow()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        CapturedOutput output(stdout);
        WindowRun window(ConfigDocument{{"mqtt", broker_settings(broker.port())}});

        int sent = 0;
        for (int restart = 0; restart <= 3; ++restart) {
            if (restart > 0) {
                broker.kill();
                for (int i = 0; i < 3; ++i) // these find no broker and are lost
                    broker.publish(QString::fromLatin1(topic), "TABT;" + QByteArray::number(sent++) + ";RO;1");
                QVERIFY2(broker.start(), qPrintable(broker.error()));
            }
            const QString station = QStringLiteral("R%1").arg(restart);
            QDeadlineTimer deadline(60000);
            while (!window.has_station(station)) {
                QVERIFY2(!deadline.hasExpired(), qPrintable(broker.log()));
                broker.publish(QString::fromLatin1(topic),
                               station.toUtf8() + ";" + QByteArray::number(sent++) + ";KH;1;12:00;12:30;V 200");
                QTest::qWait(50);
            }
        }
        QVERIFY(!window.has_station(QStringLiteral("TABT")));
        QCOMPARE(QString::fromUtf8(output.text()).split(QLatin1Char('\n')).count(QStringLiteral("MQTT forbundet")), 4);
        QCOMPARE(broker.log().count(QStringLiteral("Received SUBSCRIBE from")), 4);
    }

    // A child writes ever new settings documents and is killed with SIGKILL
    // at random moments. Every time the file is afterwards a whole document:
    // the last one whose write had returned, or the one after it.
    void settings_file_is_whole_after_sigkill_during_writes()
    {
        TestUserFolder user;
        QVERIFY(write_config(numbered_document(0)));
        qint64 on_disk = 0;
        int kept_old = 0;
        int took_new = 0;
        const int rounds = 25;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(write_loop_env), QString::number(on_disk + 1));
            child.setProcessEnvironment(env);
            start_built_program(child, QCoreApplication::applicationFilePath());
            QVERIFY(child.waitForStarted(20000));
            // Let a few writes go through, so the kill lands inside the loop.
            const int writes_first = QRandomGenerator::global()->bounded(3);
            QByteArray output;
            QDeadlineTimer deadline(60000);
            while (output.count('\n') < writes_first && child.state() == QProcess::Running && !deadline.hasExpired()) {
                child.waitForReadyRead(100);
                output += child.readAllStandardOutput();
            }
            QCOMPARE(child.state(), QProcess::Running);
            // The random moment itself: this wait is the point of the test.
            std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
            child.kill();
            QVERIFY(child.waitForFinished(20000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            output += child.readAllStandardOutput();

            qint64 last_returned = on_disk;
            for (const QByteArray &line : output.split('\n'))
                if (line.startsWith("skrevet "))
                    last_returned = line.mid(8).toLongLong();
            QString error;
            bool exists = false;
            const ConfigDocument document = read_config_file(user.settings_path(), &error, &exists);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const qint64 n = document.value("n", qint64(-1));
            QVERIFY2(n == last_returned || n == last_returned + 1,
                     qPrintable(QStringLiteral("document %1 after %2").arg(n).arg(last_returned)));
            QVERIFY(document == numbered_document(n));
            (n == last_returned ? kept_old : took_new) += 1;
            on_disk = n;
        }
        // A kill between the temporary file's creation and its rename leaves it behind.
        const int left_behind = files_in(APP_DIR).size() - 1;
        qInfo("%d kills: the file held the last returned write %d times, the write under way %d times; "
              "%d temporary files left behind",
              rounds, kept_old, took_new, left_behind);
    }

    void save_with_no_room_data()
    {
        QTest::addColumn<bool>("full_disk"); // else a file-size limit
        QTest::newRow("full disk (tmpfs)") << true;
        QTest::newRow("file-size limit") << false;
    }

    // Saving on the settings page with no room for the new file: the page
    // says so in a box and on standard error, the old file stays as it was,
    // and nothing is left behind. Once there is room, the same save works.
    void save_with_no_room()
    {
#ifndef __linux__
        QSKIP("the full disk and the file-size limit are made with Linux means");
#else
        QFETCH(bool, full_disk);
        TestUserFolder user;
        std::unique_ptr<TmpfsMount> tmpfs;
        if (full_disk) {
            tmpfs = std::make_unique<TmpfsMount>(APP_DIR, 256);
            if (!tmpfs->mounted())
                QSKIP(qPrintable(QStringLiteral("no tmpfs for the full disk: ") + tmpfs->error()));
        }
        ConfigDocument config = {{"stationer", {{{"StationKort", "KH"}, {"StationLang", "København H"}}}},
                                 {"ukendt", "bliver"}};
        QVERIFY(write_config(config));
        const QByteArray old_file = user.read_settings();
        const QStringList files_before = files_in(APP_DIR);

        SettingsWidget page(config);
        StationList stations;
        for (int i = 0; i < 2000; ++i)
            stations.append({QStringLiteral("S%1").arg(i), QStringLiteral("Station nummer %1 på banen").arg(i)});
        page.load_stations_to_table(stations);
        auto *save = page.findChild<QPushButton *>(QStringLiteral("save_config"));
        QVERIFY(save);

        QString filler;
        std::unique_ptr<FileSizeLimit> limit;
        if (full_disk) {
            filler = fill_file_system(APP_DIR);
            QVERIFY(!filler.isEmpty());
        } else {
            limit = std::make_unique<FileSizeLimit>(old_file.size() + 4096);
            QVERIFY(limit->active());
        }
        {
            CapturedOutput errors(stderr);
            MessageBoxAnswerer boxes;
            save->click();
            QVERIFY(boxes.wait_for(1));
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().first().title, QStringLiteral("Fejl"));
            const QString said = boxes.boxes().first().text;
            QVERIFY2(said.startsWith(QStringLiteral("Indstillingerne kunne ikke gemmes i ")), qPrintable(said));
            QVERIFY2(QString::fromUtf8(errors.text()).contains(said), errors.text().constData());
        }
        limit.reset();
        QCOMPARE(user.read_settings(), old_file);
        QStringList files_expected = files_before;
        if (!filler.isEmpty())
            files_expected << QStringLiteral("fyld");
        files_expected.sort();
        QCOMPARE(files_in(APP_DIR), files_expected);

        if (!filler.isEmpty())
            QVERIFY(QFile::remove(filler));
        MessageBoxAnswerer boxes;
        save->click();
        QVERIFY(boxes.wait_for(1));
        QCOMPARE(boxes.summaries(), QStringList{"Gem: Indstillinger gemt"});
        QCOMPARE(user.read_settings(), serialize_config(config));
        QCOMPARE(stations_in_document(config).size(), stations.size());
#endif
    }

    void flood_of_messages_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("to_board");
        QTest::addColumn<int>("bound_mib"); // growth of resident memory
        QTest::addColumn<int>("sanitized_bound_mib");
        // SPORVISAREN_FLOOD_MESSAGES makes the first flood smaller (or larger).
        const int messages = qEnvironmentVariableIntValue("SPORVISAREN_FLOOD_MESSAGES");
#ifdef Q_OS_WIN
        // Under Wine the broker, the sockets and the event loop take a flood
        // at a fraction of the rate, so the floods are a fifth as large there.
        constexpr int share = 5;
#else
        constexpr int share = 1;
#endif
        const int first = messages > 0 ? messages : 100000 / share;
        QTest::newRow(qPrintable(QStringLiteral("%1 messages over %2 keys, none for the board")
                                     .arg(QLocale(QLocale::English).toString(first))
                                     .arg(QLocale(QLocale::English).toString(10000 / share))))
            << first << 10000 / share << false << 96 << 768;
        // Every message rebuilds the board with its ten picture cells.
        QTest::newRow(qPrintable(QStringLiteral("%1 messages over %2 keys, ten for the board")
                                     .arg(QLocale(QLocale::English).toString(20000 / share))
                                     .arg(QLocale(QLocale::English).toString(2000 / share))))
            << 20000 / share << 2000 / share << true << 96 << 1024;
    }

    // A flood through the broker, published as fast as mosquitto_pub can:
    // the program stays up, the row table ends with every key's latest row,
    // the board shows the selected station's trains, and memory stays
    // within its bound.
    void flood_of_messages()
    {
        QFETCH(int, messages);
        QFETCH(int, keys);
        QFETCH(bool, to_board);
        QFETCH(int, bound_mib);
        QFETCH(int, sanitized_bound_mib);
        keys = std::min(keys, messages);
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        WindowRun window(ConfigDocument{{"mqtt", broker_settings(broker.port())},
                                        {"stationer", {{{"StationKort", "KH"}, {"StationLang", "København H"}}}}});
        QVERIFY(broker.wait_for_log(QRegularExpression(QStringLiteral("Received SUBSCRIBE from"))));
        const std::optional<qint64> before = ResidentMemory::current();
        ResidentMemory::reset_peak();

        QProcess publisher;
        publisher.start(QStringLiteral("mosquitto_pub"),
                        {QStringLiteral("-h"), QStringLiteral("localhost"), QStringLiteral("-p"),
                         QString::number(broker.port()), QStringLiteral("-t"), QString::fromLatin1(topic),
                         QStringLiteral("-l")});
        QVERIFY(publisher.waitForStarted(20000));
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < messages; i += 1000) {
            QByteArray lines;
            for (int j = i; j < std::min(messages, i + 1000); ++j)
                lines += flood_payload(j, keys, to_board) + '\n';
            publisher.write(lines);
            QTest::qWait(0);
        }
        publisher.closeWriteChannel();

        // Messages are handled in the order they came, so once the last one
        // is in the table, all are.
        const TrainRow last = *decode_payload(flood_payload(messages - 1, keys, to_board));
        const auto last_is_in = [&] {
            const TrainRow *stored = window.rows().find(row_key(last));
            return stored && *stored == last;
        };
        QDeadlineTimer deadline(240000);
        while (!last_is_in()) {
            if (deadline.hasExpired()) {
                const bool dropped = broker.log().contains(QLatin1String("messages are being dropped"));
                QFAIL(qPrintable(QStringLiteral("%1 keys so far%2")
                                     .arg(window.rows().size())
                                     .arg(dropped ? QStringLiteral("; the broker dropped messages") : QString())));
            }
            QTest::qWait(50);
        }
        const qint64 elapsed_ms = clock.elapsed();
        const std::optional<qint64> peak = ResidentMemory::peak();
        QVERIFY(publisher.state() == QProcess::NotRunning || publisher.waitForFinished(30000));
        QCOMPARE(publisher.exitCode(), 0);

        QCOMPARE(window.rows().size(), keys);
        QCOMPARE(window.table("debugTable")->rowCount(), keys);
        for (int i = messages - keys; i < messages; ++i) {
            const TrainRow row = *decode_payload(flood_payload(i, keys, to_board));
            const TrainRow *stored = window.rows().find(row_key(row));
            QVERIFY(stored);
            QCOMPARE(stored->fields, row.fields);
        }
        QTableWidget *departures = window.table("departure_table");
        // The board rebuilds once the event loop has run after the last message.
        QTRY_COMPARE(departures->rowCount(), to_board ? 10 : 0);
        if (to_board)
            QCOMPARE(departures->item(0, 2)->text(), last[Depart]);

        if (!before || !peak)
            QSKIP("no memory figures on this platform");
        const qint64 growth_mib = (*peak - *before) / (1024LL * 1024);
        const qint64 bound = built_with_address_sanitizer ? sanitized_bound_mib : bound_mib;
        qInfo("%d messages over %d keys in %lld ms; resident memory grew by %lld MiB (bound %lld MiB)", messages, keys,
              elapsed_ms, growth_mib, bound);
        QVERIFY2(growth_mib <= bound, qPrintable(QStringLiteral("%1 MiB").arg(growth_mib)));
    }

    void broker_password_stays_secret_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("line");
        QTest::newRow("right password") << BrokerFixture::password() << "MQTT forbundet";
        QTest::newRow("wrong password") << QStringLiteral("forkert hemmelighed 4711")
                                        << "MQTT forbindelse fejlede, rc= 5";
    }

    // The password of an older settings file is used to connect, moves to
    // the credential store, and is gone from the file while the program still
    // runs; it appears neither in the file the program writes when it closes
    // nor in anything it prints; nor does a password saved on the settings page.
    void broker_password_stays_secret()
    {
        QFETCH(QString, password);
        QFETCH(QString, line);
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ConfigDocument mqtt = broker_settings(broker.password_port());
        mqtt["username"] = BrokerFixture::user().toStdString();
        mqtt["password"] = password.toStdString();
        const QByteArray secret = password.toUtf8();

        ProgramChild program(settings_file({{"mqtt", mqtt}}));
        QVERIFY2(program.wait_for_line(line), program.standard_error().constData());
        // Rewritten as soon as the store has taken it, without waiting for
        // a save: a crash or a power cut then leaves no password in the file.
        QTRY_VERIFY_WITH_TIMEOUT(!program.read_settings().contains("password"), 10000);
        const QByteArray while_running = program.read_settings();
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(!while_running.contains(secret));
        QVERIFY(!while_running.contains("password"));
        QVERIFY(while_running.contains(BrokerFixture::user().toUtf8()));
        QVERIFY(program.close());
        const QByteArray written = program.read_settings();
        QVERIFY2(written.contains("forside_layout"), written.constData()); // written when the window closed
        QVERIFY(!written.contains(secret));
        QVERIFY(!program.standard_output().contains(secret));
        QVERIFY(!program.standard_error().contains(secret));
        const CredentialResult stored = read_broker_password_entry();
        QCOMPARE(stored.status, CredentialResult::Ok);
        QCOMPARE(stored.password, password);

        // Typed on the settings page and saved.
        QVERIFY(store_broker_password_entry(QString()).status == CredentialResult::Ok);
        TestUserFolder user;
        QString error;
        bool exists = false;
        ConfigDocument config = read_config_file(program.settings_path(), &error, &exists);
        QVERIFY(error.isEmpty());
        CapturedOutput output(stdout);
        CapturedOutput errors(stderr);
        {
            SettingsWidget page(config);
            auto *field = page.findChild<QLineEdit *>(QStringLiteral("mqtt_pass"));
            QTRY_VERIFY(!field->isReadOnly());
            field->setText(password);
            MessageBoxAnswerer boxes;
            page.findChild<QPushButton *>(QStringLiteral("save_config"))->click();
            QVERIFY(boxes.wait_for(1));
            QCOMPARE(boxes.summaries(), QStringList{"Gem: Indstillinger gemt"});
        }
        QCOMPARE(read_broker_password_entry().password, password);
        QVERIFY(!user.read_settings().isEmpty());
        QVERIFY(!user.read_settings().contains(secret));
        QVERIFY(!output.text().contains(secret));
        QVERIFY(!errors.text().contains(secret));
    }
};

int main(int argc, char **argv)
{
    if (is_program_child())
        return run_program_child(argc, argv);
    if (qEnvironmentVariableIsSet(write_loop_env))
        return write_settings_in_a_loop();
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults.moc"
