#include "broker_fixture.h"
#include "built_program.h"
#include "capture_output.h"
#include "config_document.h"
#include "connection_report.h"
#include "credential_store.h"
#include "debug_window.h"
#include "failing_lookup.h"
#include "main.h"
#include "mqtt_client.h"
#include "platform_trust.h"
#include "program_child.h"
#include "test_env.h"
#include "train_message.h"

#include <QApplication>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <mosquitto.h>
#include <openssl/x509_vfy.h>

Q_DECLARE_METATYPE(BrokerFixture::ServerCertificate)
Q_DECLARE_METATYPE(WindowsStore)
Q_DECLARE_METATYPE(LookupFailure)

namespace {

const char *const topic = "WDP/Custom/Sporvisaren";

// A settings document whose "mqtt" object holds `members`.
QByteArray settings(const ConfigDocument &members)
{
    ConfigDocument document = ConfigDocument::object();
    document["mqtt"] = members;
    return QByteArray::fromStdString(document.dump());
}

QByteArray settings_for_port(quint16 port, bool tls = false)
{
    return settings({{"host", "localhost"}, {"port", port}, {"use_tls", tls}});
}

// The built program binary, which the tests run as a separate process
// (ProgramChild), each with a user folder of its own.
QString program_binary()
{
    return qEnvironmentVariable("SPORVISAREN_BINARY");
}

// The main window in this process, with the settings given.
class WindowRun
{
public:
    explicit WindowRun(const QByteArray &settings_file)
    {
        user.write_settings(settings_file);
        window = std::make_unique<MainWindow>();
        debug_table = window->findChild<QTableWidget *>(QStringLiteral("debugTable"));
        if (!debug_table)
            qFatal("the Debug page has no table");
    }

    QTableWidget *table() const { return debug_table; }

    QStringList line(int row) const
    {
        QStringList cells;
        for (int c = 0; c < debug_table->columnCount(); ++c)
            cells << (debug_table->item(row, c) ? debug_table->item(row, c)->text() : QString());
        return cells;
    }

    // Waits until the table holds a line whose first cell is `from_station`.
    bool wait_for_station(const QString &from_station, int timeout_ms = 30000) const
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!has_station(from_station)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    bool has_station(const QString &from_station) const
    {
        for (int row = 0; row < debug_table->rowCount(); ++row)
            if (debug_table->item(row, 0) && debug_table->item(row, 0)->text() == from_station)
                return true;
        return false;
    }

private:
    TestUserFolder user;
    std::unique_ptr<MainWindow> window;
    QTableWidget *debug_table = nullptr;
};

// Keeps a broker password in the credential store for one test.
class StoredPassword
{
public:
    explicit StoredPassword(const QString &password)
    {
        if (store_broker_password_entry(password).status != CredentialResult::Ok)
            qFatal("the credential store does not answer");
    }
    ~StoredPassword() { store_broker_password_entry(QString()); }
};

QProcessEnvironment trusting_test_ca()
{
    return trust_in_platform_store(BrokerFixture::ca_file());
}

// A TLS handshake that the broker saw fail. mosquitto 2.0.21 (Debian 13)
// writes the attempts after the first as "Client connection from ... failed:
// error:..." with OpenSSL's code.
const QRegularExpression failed_handshake(QStringLiteral("OpenSSL Error|Client connection from \\S+ failed: error:"));

// The feed's line for a failed connection to localhost:`port`, up to the
// library's own text, which follows in parentheses.
QString failure_line_start(quint16 port, const QString &reason)
{
    return QStringLiteral("[MQTT] Ingen forbindelse til localhost:%1: %2 (").arg(port).arg(reason);
}

bool is_failure_line(const QString &line, quint16 port, const QString &reason)
{
    const QString start = failure_line_start(port, reason);
    return line.startsWith(start) && line.endsWith(QLatin1Char(')')) && line.size() > start.size() + 1;
}

// Waits until the program has written `count` lines; false if it had not by then.
bool wait_for_lines(ProgramChild &program, int count, int timeout_ms = 30000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (program.lines().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Reasons, letter for letter.
const QString refused = QStringLiteral("forbindelsen blev afvist");
const QString no_answer = QStringLiteral("intet svar");
const QString untrusted = QStringLiteral("certifikatet er ikke udstedt af en betroet myndighed");
const QString other_host = QStringLiteral("certifikatet gælder for et andet værtsnavn");
const QString not_valid_now = QStringLiteral("certifikatet er udløbet eller endnu ikke gyldigt");
const QString other_tls = QStringLiteral("TLS-forbindelsen mislykkedes");
const QString closed = QStringLiteral("forbindelsen blev lukket");

} // namespace

class TestMqttFeed : public QObject
{
    Q_OBJECT

private slots:
    void decode_payload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("fields"); // empty: dropped

        const QStringList full{"KH", "3", "RO", "1", "12:04", "12:31", "V 200"};
        const QString r(QChar(0xFFFD));
        QTest::newRow("seven fields") << QByteArray("KH;3;RO;1;12:04;12:31;V 200") << full;
        QTest::newRow("four fields padded") << QByteArray("KH;3;RO;1") << QStringList{"KH", "3", "RO", "1", "", "", ""};
        QTest::newRow("six fields padded")
            << QByteArray("KH;3;RO;1;12:04;12:31") << QStringList{"KH", "3", "RO", "1", "12:04", "12:31", ""};
        QTest::newRow("eighth field ignored") << QByteArray("KH;3;RO;1;12:04;12:31;V 200;X") << full;
        QTest::newRow("three fields dropped") << QByteArray("KH;3;RO") << QStringList();
        QTest::newRow("separators only") << QByteArray(";;;") << QStringList{"", "", "", "", "", "", ""};
        QTest::newRow("empty payload dropped") << QByteArray() << QStringList();
        QTest::newRow("white space only dropped") << QByteArray(" \t\r\n") << QStringList();
        QTest::newRow("white space around every field, CR LF")
            << QByteArray(" KH ;\t3 ; RO;1 ;  12:04;12:31 ; V 200 \r\n") << full;
        QTest::newRow("U+001C and no-break space trimmed") << QByteArray("\x1c"
                                                                         "KH\xc2\xa0;3;RO;1;12:04;12:31;V 200")
                                                           << full;
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xef\xbb\xbfKH;3;RO;1")
            << QStringList{QChar(0xFEFF) + QStringLiteral("KH"), "3", "RO", "1", "", "", ""};
        QTest::newRow("truncated sequence is one replacement")
            << QByteArray("K\xf0\x9f\x98H;3;RO;1") << QStringList{"K" + r + "H", "3", "RO", "1", "", "", ""};
        QTest::newRow("overlong sequence")
            << QByteArray("KH;\xc0\xaf;RO;1") << QStringList{"KH", r + r, "RO", "1", "", "", ""};
        QTest::newRow("quotes and Danish letters")
            << QByteArray("\"Ø\";3\\;Å;1") << QStringList{"\"Ø\"", "3\\", "Å", "1", "", "", ""};
    }

    // The decoded row, and its hand-off record read back as the row table reads it.
    void decode_payload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, fields);
        const std::optional<TrainRow> row = ::decode_payload(payload);
        QCOMPARE(row.has_value(), !fields.isEmpty());
        if (!row)
            return;
        QStringList decoded;
        for (int i = 0; i < column_count; ++i)
            decoded << (*row)[i];
        QCOMPARE(decoded, fields);

        // Keys in COLUMNS order; read back as the row table reads it, the same row.
        const QString record = handoff_record(*row);
        const ConfigDocument ordered = ConfigDocument::parse(record.toStdString());
        QStringList keys;
        for (auto it = ordered.begin(); it != ordered.end(); ++it)
            keys << QString::fromStdString(it.key());
        QStringList columns;
        for (const char *name : COLUMNS)
            columns << QString::fromLatin1(name);
        QCOMPARE(keys, columns);
        QString problem;
        const std::optional<TrainRow> read = row_from_record(record, problem);
        QVERIFY2(read.has_value(), qPrintable(problem));
        QCOMPARE(*read, *row);
    }

    // A retained message, a message on the topic itself and one on a deeper
    // level all reach the table; another topic does not.
    void published_rows_reach_the_debug_table()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1;12:04;12:31;V 200", true));

        WindowRun window(settings_for_port(broker.port()));
        QVERIFY(window.wait_for_station(QStringLiteral("KH")));
        QCOMPARE(window.line(0), (QStringList{"KH", "3", "RO", "1", "12:04", "12:31", "V 200"}));

        QVERIFY(broker.publish(QStringLiteral("WDP/Custom/Sporvisaren/KH/spor"), " RO ; 5;KH;2\r\n"));
        QVERIFY(broker.publish(QStringLiteral("WDP/Custom/Andet"), "XX;1;YY;2"));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1;12:09;12:31;V 200"));
        QVERIFY(broker.publish(QStringLiteral("WDP/Custom/Sporvisaren/a/b"), "\xef\xbb\xbf"
                                                                             "AA;1;YY;\xf0\x9f\x98"));
        const QString aa = QChar(0xFEFF) + QStringLiteral("AA");
        QVERIFY(window.wait_for_station(aa));
        QCOMPARE(window.table()->rowCount(), 3);
        QCOMPARE(window.line(0), (QStringList{"KH", "3", "RO", "1", "12:09", "12:31", "V 200"}));
        QCOMPARE(window.line(1), (QStringList{"RO", "5", "KH", "2", "", "", ""}));
        QCOMPARE(window.line(2), (QStringList{aa, "1", "YY", QChar(0xFFFD), "", "", ""}));
    }

    // Without a host in the settings, the feed connects to this machine.
    void absent_host_is_this_machine()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1", true));
        WindowRun window(settings({{"port", broker.port()}}));
        QVERIFY(window.wait_for_station(QStringLiteral("KH")));
        QCOMPARE(broker.connected_client_ids().filter(QRegularExpression(QStringLiteral("^auto-"))).size(), 1);
    }

    // A payload of more than 4096 bytes is dropped with one line; one of
    // 4096 bytes, and the rows after a dropped one, still arrive.
    void long_payload_is_dropped()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        const auto padded = [](const QByteArray &start, int size) {
            return start + QByteArray(size - start.size(), 'x');
        };
        std::unique_ptr<CapturedOutput> out = std::make_unique<CapturedOutput>(stdout);
        QVERIFY(broker.publish(QString::fromLatin1(topic), "AA;1;RO;1", true));
        WindowRun window(settings_for_port(broker.port()));
        QVERIFY(window.wait_for_station(QStringLiteral("AA"))); // subscribed
        QVERIFY(broker.publish(QString::fromLatin1(topic), padded("XL;1;RO;1;12:00;12:10;", 4097)));
        QVERIFY(broker.publish(QString::fromLatin1(topic), padded("ST;1;RO;1;12:00;12:10;", 4096)));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1"));
        QVERIFY(window.wait_for_station(QStringLiteral("KH")));
        const QByteArray seen = out->text();
        out.reset();
        QVERIFY(window.has_station(QStringLiteral("ST")));
        QVERIFY(!window.has_station(QStringLiteral("XL")));
        QCOMPARE(window.table()->rowCount(), 3);
        const QByteArray line = "[MQTT] Besked på 4097 bytes afvist; højst 4096 bytes pr. besked\n";
        QVERIFY2(seen.contains(line), seen.constData());
        QCOMPARE(seen.count("[MQTT] Besked"), 1);
    }

    // At most one line per 10 seconds, the next one counting those left out.
    void dropped_payload_lines_are_limited()
    {
        qint64 now = 5;
        DroppedPayloads dropped([&now] { return now; });
        const QString line = QStringLiteral("[MQTT] Besked på %1 bytes afvist; højst 4096 bytes pr. besked");
        QCOMPARE(dropped.dropped(4097), line.arg(4097));
        now += 1;
        QVERIFY(dropped.dropped(50000000).isNull());
        now += 9998;
        QVERIFY(dropped.dropped(5000).isNull());
        now += 1; // 10 s after the first line
        QCOMPARE(dropped.dropped(123456), line.arg(123456) + QStringLiteral(" (2 flere afvist siden sidst)"));
        now += 9999;
        QVERIFY(dropped.dropped(5000).isNull());
        now += 60000;
        QCOMPARE(dropped.dropped(4100), line.arg(4100) + QStringLiteral(" (1 flere afvist siden sidst)"));
        now += 10000;
        QCOMPARE(dropped.dropped(4098), line.arg(4098));
    }

    void broker_down_at_start_up()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        broker.kill();

        ProgramChild program(settings_for_port(broker.port()), QProcessEnvironment(), program_binary());
        WindowRun window(settings_for_port(broker.port()));
        // The first attempt is written; the ones in the three seconds after it are not.
        QVERIFY(wait_for_lines(program, 1));
        QTest::qWait(3000);
        const QStringList down = program.lines();
        QCOMPARE(down.size(), 1);
        QVERIFY2(is_failure_line(down.first(), broker.port(), refused), qPrintable(down.first()));

        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1", true));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        QVERIFY(window.wait_for_station(QStringLiteral("KH")));
        QCOMPARE(program.lines(), (QStringList{down.first(), "MQTT forbundet"}));
    }

    void reconnects_after_the_broker_is_killed()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1", true));
        ProgramChild program(settings_for_port(broker.port()), QProcessEnvironment(), program_binary());
        WindowRun window(settings_for_port(broker.port()));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        QVERIFY(window.wait_for_station(QStringLiteral("KH")));

        // The lost connection is written, once, however often the broker
        // refuses the attempts after it.
        broker.kill();
        QVERIFY(wait_for_lines(program, 2));
        QTest::qWait(1500);
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "RO;1;KH;3", true));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet"), 2));
        QVERIFY(window.wait_for_station(QStringLiteral("RO")));
        const QStringList lines = program.lines();
        QCOMPARE(lines.size(), 3);
        QVERIFY2(is_failure_line(lines[1], broker.port(), closed), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("MQTT forbundet"));
    }

    void credentials_data()
    {
        QTest::addColumn<bool>("password_listener");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("connect_details"); // what the broker logs of the accepted client

        QTest::newRow("right password") << true << BrokerFixture::user() << BrokerFixture::password()
                                        << "MQTT forbundet" << QStringLiteral("k30, u'%1'").arg(BrokerFixture::user());
        QTest::newRow("wrong password") << true << BrokerFixture::user() << "forkert"
                                        << "MQTT forbindelse fejlede, rc= 5" << QString();
        QTest::newRow("empty user name sends no credentials") << false << QString() << "gemt kode"
                                                              << "MQTT forbundet"
                                                              << "k30";
    }

    void credentials()
    {
        QFETCH(bool, password_listener);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, line);
        QFETCH(QString, connect_details);

        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        StoredPassword stored(password);
        const quint16 port = password_listener ? broker.password_port() : broker.port();
        ProgramChild program(settings({{"host", "localhost"}, {"port", port}, {"username", username.toStdString()}}),
                             QProcessEnvironment(), program_binary());
        QVERIFY(program.wait_for_line(line));
        QCOMPARE(program.lines().first(), line);
        if (!connect_details.isEmpty())
            QVERIFY2(broker.log().contains(QStringLiteral("(p2, c1, %1).").arg(connect_details)),
                     qPrintable(broker.log()));
    }

    void tls_connects_and_reconnects_after_a_kill()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program(settings_for_port(broker.tls_port(), true), trusting_test_ca(), program_binary());
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        broker.kill();
        QVERIFY(wait_for_lines(program, 2));
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet"), 2));
        const QStringList lines = program.lines();
        QVERIFY2(lines.size() == 3, qPrintable(lines.join('\n')));
        QVERIFY2(is_failure_line(lines[1], broker.tls_port(), closed), qPrintable(lines[1]));
    }

    void tls_refuses_a_certificate_until_the_right_one_comes_data()
    {
        QTest::addColumn<BrokerFixture::ServerCertificate>("certificate");
        QTest::addColumn<QString>("reason");
        QTest::newRow("untrusted CA") << BrokerFixture::ServerCertificate::UntrustedLocalhost << untrusted;
        QTest::newRow("another host name") << BrokerFixture::ServerCertificate::OtherHost << other_host;
        QTest::newRow("expired") << BrokerFixture::ServerCertificate::Expired << not_valid_now;
        QTest::newRow("not yet valid") << BrokerFixture::ServerCertificate::NotYetValid << not_valid_now;
    }

    void tls_refuses_a_certificate_until_the_right_one_comes()
    {
        QFETCH(BrokerFixture::ServerCertificate, certificate);
        QFETCH(QString, reason);
        BrokerFixture broker;
        broker.set_server_certificate(certificate);
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program(settings_for_port(broker.tls_port(), true), trusting_test_ca(), program_binary());

        // The first attempt and a later one both fail, and nothing connects;
        // the first is written, with its reason, the second not.
        QVERIFY(broker.wait_for_log(failed_handshake));
        const int first = broker.log().indexOf(failed_handshake) + 1;
        QVERIFY2(broker.wait_for_log(failed_handshake, first), qPrintable(program.lines().join('\n') + broker.log()));
        QVERIFY(wait_for_lines(program, 1));
        const QStringList failed = program.lines();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(is_failure_line(failed.first(), broker.tls_port(), reason), qPrintable(failed.first()));
        QVERIFY(broker.connected_client_ids().isEmpty());

        // Once the broker serves the right certificate, the program connects by itself.
        broker.kill();
        broker.set_server_certificate(BrokerFixture::ServerCertificate::Localhost);
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        QCOMPARE(program.lines(), (QStringList{failed.first(), "MQTT forbundet"}));
    }

    // Another service on the broker's port answers before the handshake, so
    // that the handshake fails inside the first connect call: the program
    // still tries again, and connects once the broker is there.
    void handshake_that_fails_in_the_first_call_is_tried_again()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        broker.kill();
        auto greeting = std::make_unique<GreetingListener>(broker.tls_port());
        QVERIFY(greeting->listening());
        ProgramChild program(settings_for_port(broker.tls_port(), true), trusting_test_ca(), program_binary());
        QVERIFY(wait_for_lines(program, 1));
        QVERIFY2(is_failure_line(program.lines().first(), broker.tls_port(), other_tls),
                 qPrintable(program.lines().first()));
        // The first attempt, and those after 1 and 4 s.
        QTRY_VERIFY_WITH_TIMEOUT(greeting->accepted() >= 3, 20000);

        greeting.reset();
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY2(program.wait_for_line(QStringLiteral("MQTT forbundet")), qPrintable(program.lines().join('\n')));
    }

    // The reasons that loopback can give, besides the refusal and the
    // certificates above: each written once, however often it repeats.
    void failed_connection_is_written_once_data()
    {
        QTest::addColumn<QString>("listener"); // "closing", or "plain" for TLS to a listener without it
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed at once by the listener") << "closing" << closed;
        QTest::newRow("TLS to a listener without TLS") << "plain" << other_tls;
    }

    void failed_connection_is_written_once()
    {
        QFETCH(QString, listener);
        QFETCH(QString, reason);
        BrokerFixture broker;
        ClosingListener closing;
        const bool tls = listener == QStringLiteral("plain");
        if (tls)
            QVERIFY2(broker.start(), qPrintable(broker.error()));
        const quint16 port = tls ? broker.port() : closing.port();
        ProgramChild program(settings_for_port(port, tls), trusting_test_ca(), program_binary());
        QVERIFY(wait_for_lines(program, 1));
        // Two more attempts (after 1 and 4 s) meet the same reason.
        QTest::qWait(5500);
        const QStringList lines = program.lines();
        QVERIFY2(lines.size() == 1, qPrintable(lines.join('\n')));
        // A plain listener closes on the handshake's first bytes: libmosquitto
        // 2.0.21 (Debian 13) reports that close, 2.0.11 the failed handshake.
        QVERIFY2(is_failure_line(lines.first(), port, reason) || (tls && is_failure_line(lines.first(), port, closed)),
                 qPrintable(lines.first()));
        if (!tls)
            QVERIFY(closing.accepted() >= 2);
    }

    // After the first failure, a line comes again for each new reason, and
    // not for the refusals in between (the broker down while it changes).
    void changed_reason_is_written_again()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        broker.kill();
        ProgramChild program(settings_for_port(broker.tls_port(), true), trusting_test_ca(), program_binary());
        const QList<BrokerFixture::ServerCertificate> next{
            BrokerFixture::ServerCertificate::UntrustedLocalhost, BrokerFixture::ServerCertificate::Expired,
            BrokerFixture::ServerCertificate::OtherHost, BrokerFixture::ServerCertificate::Localhost};
        for (int i = 0; i < next.size(); ++i) {
            QVERIFY2(wait_for_lines(program, i + 1), qPrintable(program.lines().join('\n')));
            broker.kill();
            broker.set_server_certificate(next[i]);
            QVERIFY2(broker.start(), qPrintable(broker.error()));
        }
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        const QStringList lines = program.lines();
        QVERIFY2(lines.size() == 5, qPrintable(lines.join('\n')));
        const QStringList reasons{refused, untrusted, not_valid_now, other_host};
        for (int i = 0; i < reasons.size(); ++i)
            QVERIFY2(is_failure_line(lines[i], broker.tls_port(), reasons[i]), qPrintable(lines[i]));
    }

    // The reasons of the library's codes, as the log and the connection
    // test's box give them, the library's text in parentheses.
    void failure_reasons_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<long>("certificate_error");
        QTest::addColumn<QString>("reason"); // empty: the text alone

        QTest::newRow("expired") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_CERT_HAS_EXPIRED) << not_valid_now;
        QTest::newRow("not yet valid") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_CERT_NOT_YET_VALID) << not_valid_now;
        QTest::newRow("host name") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_HOSTNAME_MISMATCH) << other_host;
        QTest::newRow("IP address") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_IP_ADDRESS_MISMATCH) << other_host;
        QTest::newRow("no local issuer") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
                                         << untrusted;
        QTest::newRow("self-signed") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) << untrusted;
        QTest::newRow("rejected (distrusted)") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_CERT_REJECTED) << untrusted;
        QTest::newRow("bad signature") << int(MOSQ_ERR_TLS) << long(X509_V_ERR_CERT_SIGNATURE_FAILURE) << other_tls;
        QTest::newRow("TLS, not the certificate") << int(MOSQ_ERR_TLS) << long(X509_V_OK) << other_tls;
        QTest::newRow("connection lost") << int(MOSQ_ERR_CONN_LOST) << 0L << closed;
        QTest::newRow("keep-alive unanswered") << int(MOSQ_ERR_KEEPALIVE) << 0L << no_answer;
        QTest::newRow("host name lookup") << int(MOSQ_ERR_EAI) << 0L << QString();
        QTest::newRow("invalid") << int(MOSQ_ERR_INVAL) << 0L << QString();
    }

    void failure_reasons()
    {
        QFETCH(int, code);
        QFETCH(long, certificate_error);
        QFETCH(QString, reason);
        MqttResult result{code, QStringLiteral("bibliotekets tekst")};
        result.certificate_error = certificate_error;
        QCOMPARE(described_failure(result),
                 reason.isEmpty() ? result.text : QStringLiteral("%1 (bibliotekets tekst)").arg(reason));
        ConnectionReport report(QStringLiteral("localhost"), 1883);
        const QString line = report.failed(result);
        if (reason.isEmpty())
            QVERIFY(line.isNull());
        else
            QCOMPARE(
                line,
                QStringLiteral("[MQTT] Ingen forbindelse til localhost:1883: %1 (bibliotekets tekst)").arg(reason));
    }

    // First failure, repeats, a change, a connection, the same failure again;
    // a lost connection of the reasons that other handlers report gives none.
    void report_writes_first_failures_and_changes()
    {
        ConnectionReport report(QStringLiteral("broker.local"), 8883);
        const MqttResult lost{MOSQ_ERR_CONN_LOST, QStringLiteral("The connection was lost.")};
        MqttResult expired{MOSQ_ERR_TLS, QStringLiteral("OpenSSL Error[0]: x")};
        expired.certificate_error = X509_V_ERR_CERT_HAS_EXPIRED;
        const QString closed_line =
            QStringLiteral("[MQTT] Ingen forbindelse til broker.local:8883: %1 (The connection was lost.)").arg(closed);
        QCOMPARE(report.dropped({}), QString());
        QCOMPARE(report.dropped(lost), closed_line);
        QVERIFY(report.dropped(lost).isNull());
        QVERIFY(report.dropped({MOSQ_ERR_PROTOCOL, QStringLiteral("protocol")}).isNull()); // closed, still
        QVERIFY(report.dropped({MOSQ_ERR_TLS, QStringLiteral("tls")}).isNull());
        QVERIFY(report.dropped({MOSQ_ERR_CONN_REFUSED, QStringLiteral("refused")}).isNull());
        QVERIFY(report.failed({MOSQ_ERR_EAI, QStringLiteral("lookup")}).isNull());
        QCOMPARE(report.failed(expired),
                 QStringLiteral("[MQTT] Ingen forbindelse til broker.local:8883: %1 (OpenSSL Error[0]: x)")
                     .arg(not_valid_now));
        QVERIFY(report.failed(expired).isNull());
        QCOMPARE(report.dropped(lost), closed_line);
        report.connected();
        QCOMPARE(report.dropped(lost), closed_line);
    }

    // Windows decides: a CA in "Trusted Root Certification Authorities" is
    // trusted, one only among the Intermediate ones is not, and a root that
    // is also in "Untrusted Certificates" (Disallowed) is not either.
    void windows_trust_stores_data()
    {
        QTest::addColumn<BrokerFixture::ServerCertificate>("certificate");
        QTest::addColumn<QString>("ca"); // "untrusted", or "test" (already a root here)
        QTest::addColumn<WindowsStore>("store");
        QTest::addColumn<QString>("reason"); // empty: connects

        const auto untrusted_localhost = BrokerFixture::ServerCertificate::UntrustedLocalhost;
        QTest::newRow("intermediate only")
            << untrusted_localhost << "untrusted" << WindowsStore::Intermediate << untrusted;
        QTest::newRow("root, and disallowed")
            << BrokerFixture::ServerCertificate::Localhost << "test" << WindowsStore::Disallowed << untrusted;
        QTest::newRow("root") << untrusted_localhost << "untrusted" << WindowsStore::Root << QString();
    }

    void windows_trust_stores()
    {
        QFETCH(BrokerFixture::ServerCertificate, certificate);
        QFETCH(QString, ca);
        QFETCH(WindowsStore, store);
        QFETCH(QString, reason);
        const QProcessEnvironment environment = trusting_test_ca();
        const WindowsStoreEntry entry(
            ca == QStringLiteral("test") ? BrokerFixture::ca_file() : BrokerFixture::untrusted_ca_file(), store);
        if (!entry.available())
            QSKIP("Windows' certificate stores exist on Windows only");
        BrokerFixture broker;
        broker.set_server_certificate(certificate);
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program(settings_for_port(broker.tls_port(), true), environment, program_binary());
        QVERIFY(wait_for_lines(program, 1));
        const QString line = program.lines().first();
        if (reason.isEmpty()) {
            QCOMPARE(line, QStringLiteral("MQTT forbundet"));
        } else {
            QVERIFY2(is_failure_line(line, broker.tls_port(), reason), qPrintable(line));
            QVERIFY(broker.connected_client_ids().isEmpty());
        }
    }

    void settings_that_cannot_be_connected_data()
    {
        // The "mqtt" object; PORT stands for the broker's port.
        QTest::addColumn<QByteArray>("mqtt");
        QTest::newRow("empty host is not replaced") << QByteArray(R"({"host": "", "port": PORT})");
        QTest::newRow("port 0") << QByteArray(R"({"port": 0})");
        QTest::newRow("port above 65535") << QByteArray(R"({"port": 65536})");
        QTest::newRow("port that is no number") << QByteArray(R"({"port": "PORT x"})");
    }

    // Each gives one "[MQTT fejl] " line with a text, and no connection.
    void settings_that_cannot_be_connected()
    {
        QFETCH(QByteArray, mqtt);
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program("{\"mqtt\": " + mqtt.replace("PORT", QByteArray::number(broker.port())) + "}",
                             QProcessEnvironment(), program_binary());
        QDeadlineTimer deadline(30000);
        while (program.lines().isEmpty() && !deadline.hasExpired())
            QTest::qWait(20);
        const QStringList lines = program.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("[MQTT fejl] ")), qPrintable(lines.first()));
        QVERIFY(lines.first().size() > 12);
        QVERIFY(broker.connected_client_ids().isEmpty());
    }

    // A host name that cannot be looked up gives one "[MQTT fejl] " line
    // with the C library's own text for the failure. The look-up fails below
    // libmosquitto, without a resolver (failing_lookup.h).
    void host_that_cannot_be_looked_up_data()
    {
        QTest::addColumn<LookupFailure>("failure");
        QTest::newRow("no such name") << LookupFailure::NoName;
        QTest::newRow("no answer yet") << LookupFailure::TryAgain;
        QTest::newRow("resolver failed") << LookupFailure::Failed;
    }
    void host_that_cannot_be_looked_up()
    {
        QFETCH(LookupFailure, failure);
        QVERIFY2(lookups_fail_here(), "the look-ups would reach the real resolver");
        ProgramChild program(settings({{"host", "broker.invalid"}, {"port", 1883}}), failing_lookups(failure));
        const QString line = QStringLiteral("[MQTT fejl] ") + lookup_failure_text(lookup_failure_code(failure));
        QVERIFY2(program.wait_for_line(line), qPrintable(program.lines().join('\n')));
        QCOMPARE(program.lines(), QStringList{line});
    }

    // The same with the C library's resolver, in a network namespace that
    // holds only the loopback device, so that the look-up cannot leave this
    // machine: the line carries one of the C library's texts.
    void host_that_cannot_be_looked_up_without_a_network()
    {
        if (QSysInfo::kernelType() != QLatin1String("linux"))
            QSKIP("network namespaces are Linux's");
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("-n"), QStringLiteral("cat"), QStringLiteral("/proc/net/dev")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("unshare -n cannot make a network namespace here (it needs root): ") +
                             QString::fromLocal8Bit(probe.readAllStandardError()).trimmed()));
        // The devices, one a line after two heading lines: "  lo: 0 0 ...".
        QStringList devices;
        for (const QByteArray &device : probe.readAllStandardOutput().split('\n').mid(2))
            if (device.contains(':'))
                devices << QString::fromLatin1(device.left(device.indexOf(':')).trimmed());
        QCOMPARE(devices, QStringList{QStringLiteral("lo")});

        ProgramChild program(settings({{"host", "broker.invalid"}, {"port", 1883}}), QProcessEnvironment(),
                             QStringLiteral("unshare"),
                             QStringList{QStringLiteral("-n")} + built_program_command(program_binary()));
        QVERIFY2(wait_for_lines(program, 1), program.standard_error().constData());
        QStringList lines;
        for (const LookupFailure failure : {LookupFailure::NoName, LookupFailure::TryAgain, LookupFailure::Failed})
            lines << QStringLiteral("[MQTT fejl] ") + lookup_failure_text(lookup_failure_code(failure));
        QVERIFY2(lines.contains(program.lines().first()), qPrintable(program.lines().first()));
        QCOMPARE(program.lines().size(), 1);
    }

    // Closed with a connection open (plain or TLS), the program ends within a
    // few seconds: it does not wait out the connection's keep-alive (30 s).
    void closing_with_a_connection_ends_soon_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void closing_with_a_connection_ends_soon()
    {
        QFETCH(bool, tls);
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program(settings_for_port(tls ? broker.tls_port() : broker.port(), tls), trusting_test_ca());
        QVERIFY2(program.wait_for_line(QStringLiteral("MQTT forbundet")), qPrintable(program.lines().join('\n')));
        QVERIFY(broker.wait_for_log(QRegularExpression(QStringLiteral("Received SUBSCRIBE from "))));
        // A bound for the test, not a measure of speed: the keep-alive is 30 s.
        QVERIFY2(program.close(8000), program.standard_error().constData());
    }

    // An empty host makes the program give up on the broker; the window must
    // still come up and close at once (a give-up that waited for the network
    // thread hung for good where its reconnect wait cannot be cancelled).
    void given_up_connection_leaves_the_window_alive()
    {
        ProgramChild program(settings({{"host", ""}, {"port", 1883}}));
        QVERIFY2(program.wait_for_line(QStringLiteral("[MQTT fejl] Ingen vært angivet")),
                 qPrintable(program.lines().join('\n')));
        QVERIFY2(program.close(8000), program.standard_error().constData());
    }

    // The program, closed while messages keep arriving, ends with exit status 0
    // and the broker receives no DISCONNECT: the connection just closes.
    void closing_the_window_sends_no_disconnect()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        ProgramChild program(settings_for_port(broker.port()));
        QVERIFY(program.wait_for_line(QStringLiteral("MQTT forbundet")));
        const QStringList ids = broker.connected_client_ids();
        QCOMPARE(ids.size(), 1);
        const QString &id = ids.first();
        QVERIFY(broker.wait_for_log(QRegularExpression(QStringLiteral("Received SUBSCRIBE from ") + id)));

        // A stream of messages, still flowing while the window closes.
        QProcess flood;
        flood.start(QStringLiteral("mosquitto_pub"),
                    {QStringLiteral("-h"), QStringLiteral("localhost"), QStringLiteral("-p"),
                     QString::number(broker.port()), QStringLiteral("-t"), QString::fromLatin1(topic),
                     QStringLiteral("-l")});
        QVERIFY(flood.waitForStarted());
        QTimer feeder;
        int sent = 0;
        connect(&feeder, &QTimer::timeout, &feeder, [&] {
            QByteArray lines;
            for (int i = 0; i < 50; ++i, ++sent)
                lines +=
                    QByteArray("KH;") + QByteArray::number(sent % 40) + ";RO;1;12:" + QByteArray::number(sent) + "\n";
            flood.write(lines);
        });
        feeder.start(5);
        QVERIFY(broker.wait_for_log(QRegularExpression(QStringLiteral("Sending PUBLISH to ") + id)));

        program.close();
        QCOMPARE(program.process().state(), QProcess::NotRunning);
        feeder.stop();
        flood.closeWriteChannel();
        flood.waitForFinished(10000);

        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        // Unread messages in the socket at exit turn the close into a reset,
        // which the broker logs as an error of the socket.
        QVERIFY(broker.wait_for_log(
            QRegularExpression(QStringLiteral("Client %1 (closed its connection|disconnected: )").arg(id))));
        QVERIFY2(!broker.log().contains(QStringLiteral("Received DISCONNECT from ") + id), qPrintable(broker.log()));
    }
};

int main(int argc, char **argv)
{
    if (is_program_child())
        return run_program_child(argc, argv);
    QApplication app(argc, argv);
    TestMqttFeed test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mqtt_feed.moc"
