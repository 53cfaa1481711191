// End to end with the layout simulator (tools/): its project folder read by
// the real picture index and picture cell, and its train messages sent
// through a real broker into the program's row table and board.

#include "broker_fixture.h"
#include "built_program.h"
#include "debug_window.h"
#include "forside_widget.h"
#include "main.h"
#include "platform_trust.h"
#include "settings_window.h"
#include "test_env.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// A QTest data column needs a type known to the meta-type system; run_over_tls takes this enum
// from one.
Q_DECLARE_METATYPE(BrokerFixture::ServerCertificate)

namespace {

// The simulator: named by SPORVISAREN_SIM_BINARY, else beside the tests in
// the build tree.
QString simulator_binary()
{
    QString named = qEnvironmentVariable("SPORVISAREN_SIM_BINARY");
    if (!named.isEmpty())
        return named;
    // Relative to the test executable and not to the working directory, so the tests may be
    // started from anywhere.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tools/sporvisaren-sim"));
}

// An exit code of -1 means that the run had no normal end: not started, killed for its time, or
// crashed. It matches none of the codes 0, 1 and 2 that the tests ask for, so such a run fails
// them.
struct SimulatorRun
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the simulator to its end and collects both output streams. The extra variables are laid
// over this process's environment and win where a name is in both; with none given, the child gets
// the environment as it is.
SimulatorRun run_simulator(const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    start_built_program(process, simulator_binary(), arguments);
    SimulatorRun run;
    if (!process.waitForStarted(20000)) {
        // Puts the reason where describe() shows the simulator's own error text, so a failed start
        // explains itself in the test report.
        run.err = process.errorString().toUtf8();
        return run;
    }
    // Past one minute the child is killed and waited for, so that it is gone before its output is
    // read. What it printed up to then is still returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exit_code = process.exitCode();
    return run;
}

// Standard output is cut to its last 2000 bytes, because a run prints a line for each message; the
// error text is shown whole. Both texts go in with one arg call, so a percent sign in them is not
// taken for a place marker.
QString describe(const SimulatorRun &run)
{
    return QStringLiteral("exit %1; stdout: %2; stderr: %3")
        .arg(run.exit_code)
        .arg(QString::fromUtf8(run.out.right(2000)), QString::fromUtf8(run.err));
}

// The latest row per origin station and track from the messages that the
// simulator printed ("<topic> <payload>" per line), keys in first-met order.
void add_published_rows(const QByteArray &out, RowMap *rows)
{
    for (QByteArray line : out.split('\n')) {
        if (line.endsWith('\r')) // a Windows console program's text output
            line.chop(1);
        // The first space ends the topic, so the payload may hold spaces itself, as in MY 1101.
        // Lines that do not start with the topic prefix, such as "published 3 messages", are
        // passed over.
        const int space = line.indexOf(' ');
        if (!line.startsWith("WDP/Custom/Sporvisaren/") || space < 0)
            continue;
        const QStringList fields = QString::fromUtf8(line.mid(space + 1)).split(QLatin1Char(';'));
        // Fields become columns by position. With one field too few the loop below would read past
        // the end of the list, and an extra semicolon would shift the columns after it, so a wrong
        // count ends the whole test program.
        if (fields.size() != column_count)
            qFatal("unexpected message line %s", line.constData());
        TrainRow row;
        for (int column = 0; column < column_count; ++column)
            row[column] = fields[column];
        // A later message for the same origin station and track replaces the earlier row. The map
        // is added to and not cleared, so a caller can gather several runs in it.
        rows->insert_or_assign(row_key(row), row);
    }
}

// The order of the rows plays no part, as the two maps may have met their keys in different
// orders. Keys are unique, so with equal sizes it is enough to find each row of one map in the
// other; no extra row can hide there.
bool same_rows(const RowMap &a, const RowMap &b)
{
    if (a.size() != b.size())
        return false;
    for (const RowMap::Entry &entry : a) {
        const TrainRow *other = b.find(entry.first);
        if (!other || *other != entry.second)
            return false;
    }
    return true;
}

// The column picks the side: FromStation counts departures and ToStation counts arrivals. A train
// from KH to KH would count once in each.
int count_rows(const RowMap &rows, Column column, const QString &station)
{
    int count = 0;
    for (const RowMap::Entry &entry : rows)
        count += entry.second[column] == station ? 1 : 0;
    return count;
}

// Passes a null cell on as a null label, so the board test can report a missing picture cell with
// QVERIFY.
QLabel *picture_label(QWidget *cell)
{
    return cell ? cell->findChild<QLabel *>() : nullptr;
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    // When this fails, QTest does not run the test functions. The broker started here serves the
    // plain and password cases, while run_over_tls starts one of its own for each row.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(simulator_binary()).isExecutable(), qPrintable(simulator_binary()));
        QVERIFY2(broker.start(), qPrintable(broker.error()));
    }

    // Every picture that the simulator draws is found through the picture
    // index and decodes in the board's picture cell; the locomotives listed
    // without a picture show "(mangler)".
    void generated_project_is_indexed_and_decodes()
    {
        TestUserFolder user;
        const QString project = user.root() + QStringLiteral("/Windigipet");
        const SimulatorRun run = run_simulator({QStringLiteral("generate"), project});
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));

        // Goes from locomotive number to picture path. A path may name a file that does not exist;
        // those entries are the ones counted as missing below.
        const ConfigDocument index = build_lokomotiv_billeder_map(project);
        QVERIFY2(index.size() >= 30, index.dump().c_str());
        // A set, so a picture shared by several locomotives counts once and the number can be
        // compared with the files on disk.
        QSet<QString> indexed_pictures;
        int missing = 0, with_space = 0, non_ascii = 0;
        for (const auto &entry : index.items()) {
            const QString number = QString::fromStdString(entry.key());
            with_space += number.contains(QLatin1Char(' ')) ? 1 : 0;
            // The two encodings give the same bytes for pure ASCII and differ as soon as another
            // letter occurs: ø is one byte in Latin-1 and two in UTF-8.
            non_ascii += number.toLatin1() != number.toUtf8() ? 1 : 0;
            const QString path = QString::fromStdString(entry.value().get<std::string>());
            if (QFileInfo(path).isFile()) {
                indexed_pictures.insert(path);
            } else {
                ++missing;
                // The cell has no parent widget to delete it, so the pointer here owns it.
                const std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(path));
                QCOMPARE(picture_label(cell.get())->text(), QStringLiteral("(mangler)"));
            }
        }
        // Lower limits like these show that the generated project really holds the special cases;
        // without them the loop could pass without having met one.
        QVERIFY(missing >= 1);
        QVERIFY(with_space >= 10);
        QVERIFY(non_ascii >= 2);

        int drawn = 0, with_alpha = 0, photo_sized = 0, smaller_than_cell = 0;
        QSet<qreal> aspect_ratios;
        // Goes the opposite way from the loop above: from the files on disk back to the index.
        QDirIterator pictures(project + QStringLiteral("/Lokbilder"), QDir::Files, QDirIterator::Subdirectories);
        while (pictures.hasNext()) {
            const QString path = pictures.next();
            ++drawn;
            // Paths are compared as text, so the index and the folder walk must spell them alike.
            QVERIFY2(indexed_pictures.contains(path), qPrintable(path));
            const std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(path));
            const QPixmap shown = picture_label(cell.get())->pixmap(Qt::ReturnByValue);
            QVERIFY2(!shown.isNull(), qPrintable(path));
            // Holds for the large photos too, so a picture 1600 pixels wide must have been scaled
            // down for the cell.
            QVERIFY(shown.width() <= 96 && shown.height() <= 96);

            // Read again from the file, because the picture in the cell may no longer have the
            // file's own size.
            const QImage image(path);
            with_alpha += image.hasAlphaChannel() ? 1 : 0;
            photo_sized += image.width() >= 1600 ? 1 : 0;
            smaller_than_cell += image.width() < 96 && image.height() < 96 ? 1 : 0;
            // Rounded to hundredths, so that small differences in size do not count as a new
            // shape: 1600 by 1200 gives 133.33, rounded to 133 and stored as 1.33.
            aspect_ratios.insert(qRound(100.0 * image.width() / image.height()) / 100.0);
        }
        // Each file was found in the index above, so equal numbers mean that the two sets are the
        // same and that no indexed picture lies outside this folder.
        QCOMPARE(drawn, indexed_pictures.size());
        QVERIFY(drawn >= 24);
        QVERIFY(with_alpha >= 1);
        QVERIFY(photo_sized >= 1);
        QVERIFY(smaller_than_cell >= 1);
        QVERIFY(aspect_ratios.size() >= 5);
    }

    // The simulator's messages reach the row table through the program's
    // own broker connection, retained ones and live ones, and the board
    // lists the first station's trains with their pictures.
    void run_fills_row_table_and_board()
    {
        TestUserFolder user;
        const QString project = user.root() + QStringLiteral("/Windigipet");
        SimulatorRun run = run_simulator({QStringLiteral("generate"), project});
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
        // The settings are written before the window is made, so the project folder and the
        // broker's port are in place when it starts.
        run = run_simulator({QStringLiteral("settings"), user.settings_path(), QStringLiteral("--project"), project,
                             QStringLiteral("--host"), QStringLiteral("localhost"), QStringLiteral("--port"),
                             QString::number(broker.port())});
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));

        MainWindow window;
        auto *debug = window.findChild<DebugWidget *>(QStringLiteral("debug"));
        auto *board = window.findChild<ForsideWidget *>(QStringLiteral("forside"));
        QVERIFY(debug && board);
        auto *departures = board->findChild<QTableWidget *>(QStringLiteral("departure_table"));
        auto *arrivals = board->findChild<QTableWidget *>(QStringLiteral("arrival_table"));
        QVERIFY(departures && arrivals);
        const std::optional<StationEntry> station = board->current_station();
        QVERIFY(station);
        // The row counts further down are taken for this station, so the board has to show it.
        QCOMPARE(station->StationKort, QStringLiteral("KH"));

        // Retained: whether the program subscribes before or after, it ends
        // up with the latest train from every track.
        RowMap expected;
        run = run_simulator({QStringLiteral("run"), QStringLiteral("--host"), QStringLiteral("localhost"),
                             QStringLiteral("--port"), QString::number(broker.port()), QStringLiteral("--count"),
                             QStringLiteral("80"), QStringLiteral("--burst"), QStringLiteral("--retained")});
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
        add_published_rows(run.out, &expected);
        // Far fewer rows than the 80 messages are fine: a later train from the same track replaces
        // the earlier one, so this counts tracks and not messages.
        QVERIFY(expected.size() >= 15);
        // The messages arrive through the event loop, so the table is compared again and again for
        // up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(same_rows(debug->row_data(), expected), 30000);

        // Live: the subscription stands now; the timetable starts again.
        run = run_simulator({QStringLiteral("run"), QStringLiteral("--host"), QStringLiteral("localhost"),
                             QStringLiteral("--port"), QString::number(broker.port()), QStringLiteral("--count"),
                             QStringLiteral("12"), QStringLiteral("--rate"), QStringLiteral("40")});
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
        // Added to the rows of the first run: the table keeps the trains from tracks that these 12
        // messages do not touch.
        add_published_rows(run.out, &expected);
        QTRY_VERIFY_WITH_TIMEOUT(same_rows(debug->row_data(), expected), 30000);

        // The board rebuilds once the event loop has run after the last message.
        QTRY_COMPARE(departures->rowCount(), count_rows(expected, FromStation, QStringLiteral("KH")));
        QTRY_COMPARE(arrivals->rowCount(), count_rows(expected, ToStation, QStringLiteral("KH")));
        QVERIFY(departures->rowCount() >= 3);
        int pictures = 0;
        for (QTableWidget *table : {departures, arrivals}) {
            for (int row = 0; row < table->rowCount(); ++row) {
                // The picture cell is in column 4 of both tables.
                QLabel *label = picture_label(table->cellWidget(row, 4));
                QVERIFY(label);
                // A label that shows text has no pixmap. Some locomotives are listed without a
                // picture, so a lower limit is checked below and not every row.
                pictures += label->pixmap(Qt::ReturnByValue).isNull() ? 0 : 1;
            }
        }
        QVERIFY(pictures >= 3);
    }

    // TLS as the program has it: the broker's certificate must be trusted
    // (by the default trust store or the CA file given) and name the host.
    void run_over_tls_data()
    {
        QTest::addColumn<BrokerFixture::ServerCertificate>("certificate");
        QTest::addColumn<bool>("ca_in_trust_store");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trusted, for localhost") << BrokerFixture::ServerCertificate::Localhost << true << true;
        QTest::newRow("CA file given") << BrokerFixture::ServerCertificate::Localhost << false << true;
        // Each refused row breaks one condition and keeps the other: here the issuer is trusted
        // but the name is wrong, and in the next row the name is right but the issuer is unknown.
        QTest::newRow("for another host") << BrokerFixture::ServerCertificate::OtherHost << true << false;
        QTest::newRow("untrusted CA") << BrokerFixture::ServerCertificate::UntrustedLocalhost << true << false;
    }

    void run_over_tls()
    {
        QFETCH(BrokerFixture::ServerCertificate, certificate);
        QFETCH(bool, ca_in_trust_store);
        QFETCH(bool, accepted);
        TestUserFolder user;
        BrokerFixture tls_broker;
        // Set before the start, and on a fresh broker for each row, so that no certificate carries
        // over from the row before.
        tls_broker.set_server_certificate(certificate);
        QVERIFY2(tls_broker.start(), qPrintable(tls_broker.error()));

        QStringList arguments{
            QStringLiteral("run"),       QStringLiteral("--tls"),  QStringLiteral("--host"),
            QStringLiteral("localhost"), QStringLiteral("--port"), QString::number(tls_broker.tls_port()),
            QStringLiteral("--count"),   QStringLiteral("3"),      QStringLiteral("--burst")};
        QProcessEnvironment env;
        // Two ways to trust the same CA: through the environment of the child, or by an option. In
        // the second case the extra environment stays empty, so the default trust store is left as
        // it is.
        if (ca_in_trust_store)
            env = trust_in_platform_store(BrokerFixture::ca_file());
        else
            arguments << QStringLiteral("--cafile") << BrokerFixture::ca_file();
        const SimulatorRun run = run_simulator(arguments, env);
        if (accepted) {
            QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
            QVERIFY(run.out.contains("published 3 messages"));
        } else {
            // Asks for exactly 1, the simulator's own report of a failure; a crash or a run killed
            // for its time gives -1 and does not pass as a refusal.
            QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
            QVERIFY2(run.err.contains("cannot connect to the broker at localhost:"), qPrintable(describe(run)));
        }
    }

    // A broker that cannot be reached or refuses, arguments that make no
    // sense, and a project folder that cannot be made: a message on standard
    // error and a non-zero exit status.
    void run_refused_data()
    {
        // Words in braces are place markers that run_refused fills in, since the ports and the
        // user folder are known only while the case runs. Exit code 2 goes with arguments that are
        // refused as such, and 1 with work that was tried and failed.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("message");
        const QString host = QStringLiteral("localhost");
        QTest::newRow("nobody listens") << QStringList{QStringLiteral("run"), QStringLiteral("--host"), host,
                                                       QStringLiteral("--port"), QStringLiteral("{closed}")}
                                        << 1 << QStringLiteral("cannot connect to the broker at localhost:");
        QTest::newRow("wrong password")
            << QStringList{QStringLiteral("run"),    QStringLiteral("--host"),     host,
                           QStringLiteral("--port"), QStringLiteral("{password}"), QStringLiteral("--username"),
                           BrokerFixture::user(),    QStringLiteral("--password"), QStringLiteral("forkert")}
            << 1 << QStringLiteral("refused the connection");
        // The value just below the permitted range.
        QTest::newRow("port 0") << QStringList{QStringLiteral("run"), QStringLiteral("--port"), QStringLiteral("0")}
                                << 2 << QStringLiteral("--port must be a whole number from 1 to 65535");
        QTest::newRow("rate 0") << QStringList{QStringLiteral("run"), QStringLiteral("--rate"), QStringLiteral("0")}
                                << 2 << QStringLiteral("--rate must be");
        QTest::newRow("count not a number")
            << QStringList{QStringLiteral("run"), QStringLiteral("--count"), QStringLiteral("mange")} << 2
            << QStringLiteral("--count must be");
        QTest::newRow("CA file without TLS")
            << QStringList{QStringLiteral("run"), QStringLiteral("--cafile"), QStringLiteral("ca.pem")} << 2
            << QStringLiteral("--cafile needs --tls");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("run"), QStringLiteral("--fast")} << 2
                                        << QStringLiteral("Unknown option 'fast'");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("drive")} << 2
                                         << QStringLiteral("unknown command 'drive'");
        QTest::newRow("generate without folder")
            << QStringList{QStringLiteral("generate")} << 2 << QStringLiteral("expected 1 argument");
        QTest::newRow("generate under a file")
            << QStringList{QStringLiteral("generate"), QStringLiteral("{file}/Windigipet")} << 1
            << QStringLiteral("cannot create folder");
    }

    void run_refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, message);
        TestUserFolder user;
        if (arguments.contains(QStringLiteral("{closed}"))) {
            // A port that a broker has just let go of.
            BrokerFixture gone;
            QVERIFY2(gone.start(), qPrintable(gone.error()));
            gone.kill();
            // The port is asked for after the kill, so the fixture must still know the number it
            // had.
            arguments.replaceInStrings(QStringLiteral("{closed}"), QString::number(gone.port()));
        }
        // Needs no check beforehand: a list without the marker is left unchanged.
        arguments.replaceInStrings(QStringLiteral("{password}"), QString::number(broker.password_port()));
        // The marker is just a part of its argument, as in {file}/Windigipet. contains() compares
        // whole elements and would miss it, while filter() looks inside them.
        if (!arguments.filter(QStringLiteral("{file}")).isEmpty()) {
            // A plain file where the project folder's parent would be.
            QFile file(user.root() + QStringLiteral("/fil"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            arguments.replaceInStrings(QStringLiteral("{file}"), file.fileName());
        }
        const SimulatorRun run = run_simulator(arguments);
        QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
        // Looks at standard error alone, so a message printed on standard output does not count.
        QVERIFY2(run.err.contains(message.toUtf8()), qPrintable(describe(run)));
    }

private:
    // One broker for the whole test object, started in initTestCase; the tests ask it for its
    // ports.
    BrokerFixture broker;
};

// Needs the full QApplication, as the tests build the main window, picture cells and pixmaps.
QTEST_MAIN(TestSimulator)
#include "test_simulator.moc"
