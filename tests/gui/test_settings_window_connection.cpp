#include "broker_fixture.h"
#include "capture_output.h"
#include "config_document.h"
#include "failing_lookup.h"
#include "main.h"
#include "modal_boxes.h"
#include "mqtt_client.h"
#include "platform_trust.h"
#include "settings_window.h"
#include "test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(BrokerFixture::ServerCertificate)

namespace {

const char *const topic = "WDP/Custom/Sporvisaren";
// What MQTT 3.1.1 lets every broker accept: at most 23 characters of
// [0-9a-zA-Z]; ours are "sv" and 20 random ones.
const QRegularExpression test_client_id(QStringLiteral("^sv[0-9A-Za-z]{20}$"));

// The broker settings typed into a settings page's form, not saved.
struct FormValues
{
    QString host = QStringLiteral("localhost");
    int port = 0;
    QString username;
    QString password;
    bool use_tls = false;
};

void fill_form(QWidget *page, const FormValues &values)
{
    page->findChild<QLineEdit *>(QStringLiteral("mqtt_host"))->setText(values.host);
    page->findChild<QSpinBox *>(QStringLiteral("mqtt_port"))->setValue(values.port);
    page->findChild<QLineEdit *>(QStringLiteral("mqtt_user"))->setText(values.username);
    // The field takes a password once the credential store has answered.
    auto *password = page->findChild<QLineEdit *>(QStringLiteral("mqtt_pass"));
    if (!QTest::qWaitFor([password] { return !password->isReadOnly(); }))
        qFatal("the password field stays read-only");
    password->setText(values.password);
    page->findChild<QCheckBox *>(QStringLiteral("mqtt_tls"))->setChecked(values.use_tls);
}

void press_test_button(QWidget *page)
{
    page->findChild<QPushButton *>(QStringLiteral("test_mqtt_connection"))->click();
}

// The settings page on its own, on an empty settings document. What is
// written to standard output and standard error while it lives is kept
// apart, and shown after a failed test (QtTest's own report among it).
class PageRun
{
public:
    PageRun() : widget(std::make_unique<SettingsWidget>(config)) {}
    ~PageRun()
    {
        widget.reset();
        const QByteArray seen = output();
        out.reset();
        err.reset();
        if (QTest::currentTestFailed())
            std::fwrite(seen.constData(), 1, static_cast<size_t>(seen.size()), stdout);
    }

    SettingsWidget *page() const { return widget.get(); }
    void destroy_page() { widget.reset(); }
    // Without the warning that the offscreen platform gives for every box it shows.
    QByteArray output()
    {
        QByteArrayList lines = (out->text() + err->text()).split('\n');
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QByteArray &line) {
                                       return line.endsWith("This plugin does not support propagateSizeHints()");
                                   }),
                    lines.end());
        return lines.join('\n');
    }

private:
    TestUserFolder user;
    std::unique_ptr<CapturedOutput> out = std::make_unique<CapturedOutput>(stdout);
    std::unique_ptr<CapturedOutput> err = std::make_unique<CapturedOutput>(stderr);
    ConfigDocument config = ConfigDocument::object();
    std::unique_ptr<SettingsWidget> widget;
};

// Client ids of the connection tests that the broker accepted.
QStringList test_client_ids(const BrokerFixture &broker, int from = 0)
{
    return broker.connected_client_ids(from).filter(test_client_id);
}

bool wait_for_disconnect(const BrokerFixture &broker, const QString &client_id)
{
    return broker.wait_for_log(
        QRegularExpression(QStringLiteral("Received DISCONNECT from ") + QRegularExpression::escape(client_id)));
}

// Answers message boxes like MessageBoxAnswerer, but holds each one open
// until `release` returns true; `release` is asked every few milliseconds
// while the box is shown, inside its event loop.
class HoldingAnswerer : public MessageBoxAnswerer
{
public:
    explicit HoldingAnswerer(std::function<bool()> release) : release(std::move(release)) {}

protected:
    bool _answer(QWidget *modal) override { return release() && MessageBoxAnswerer::_answer(modal); }

private:
    std::function<bool()> release;
};

// A broker that never acknowledges: a TLS server on a loopback port that
// takes one connection, never answers what comes in on it, and ends once
// that connection has been closed. Its certificate, for localhost, is its
// own trust anchor.
class SilentTlsServer
{
public:
    bool start()
    {
        QProcess make_certificate;
        make_certificate.setProcessChannelMode(QProcess::MergedChannels);
        make_certificate.start(QStringLiteral("openssl"),
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                "-keyout", dir.filePath("key.pem"), "-out", certificate()});
        if (!make_certificate.waitForFinished(60000) || make_certificate.exitCode() != 0)
            return false;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), {"s_server", "-accept", "127.0.0.1:0", "-cert", certificate(), "-key",
                                                  dir.filePath("key.pem"), "-naccept", "1"});
        static const QRegularExpression listening(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(output()));
            if (match.hasMatch()) {
                listen_port = match.captured(1).toUShort();
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

    ~SilentTlsServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString certificate() const { return dir.filePath(QStringLiteral("certificate.pem")); }
    quint16 port() const { return listen_port; }
    bool ended() const { return process.state() == QProcess::NotRunning; }
    // Everything the server has written, the data it received included.
    QByteArray output()
    {
        output_text += process.readAll();
        return output_text;
    }

private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray output_text;
    quint16 listen_port = 0;
};

} // namespace

class TestSettingsWindowConnection : public QObject
{
    Q_OBJECT

private slots:
    // The TLS listener's certificates come from the test CA.
    void initTestCase() { trust_in_this_process(BrokerFixture::ca_file()); }

    void client_id_rule_data()
    {
        QTest::addColumn<int>("seed"); // -1: the system's source
        QTest::newRow("system source") << -1;
        QTest::newRow("seed 0") << 0;
        QTest::newRow("seed 1") << 1;
        QTest::newRow("largest seed") << std::numeric_limits<int>::max();
    }

    // Every id keeps the rule, none repeats, and every character of the
    // alphabet is drawn.
    void client_id_rule()
    {
        QFETCH(int, seed);
        QRandomGenerator seeded(static_cast<quint32>(seed));
        QRandomGenerator &source = seed < 0 ? *QRandomGenerator::system() : seeded;
        QSet<QString> ids;
        QSet<QChar> characters;
        for (int i = 0; i < 2000; ++i) {
            const QString id = random_client_id(source);
            QVERIFY2(test_client_id.match(id).hasMatch(), qPrintable(id));
            QVERIFY2(!ids.contains(id), qPrintable(id));
            ids.insert(id);
            for (int c = 2; c < id.size(); ++c)
                characters.insert(id[c]);
        }
        QCOMPARE(characters.size(), 62);
    }

    // Two programs (two sources) give different ids, and the system's source
    // is what a program takes.
    void client_ids_differ_between_sources()
    {
        QRandomGenerator first(1);
        QRandomGenerator second(2);
        QVERIFY(random_client_id(first) != random_client_id(second));
        QVERIFY(test_client_id.match(random_client_id()).hasMatch());
        QVERIFY(random_client_id() != random_client_id());
    }

    void answers_data()
    {
        QTest::addColumn<bool>("password_listener");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("presented"); // what the broker logs of the accepted client

        const QString ok = QStringLiteral("MQTT: Forbindelse OK");
        const QString refused = QStringLiteral("MQTT: Forbindelse fejlede, rc=5");
        const QString user = BrokerFixture::user();
        const QString password = BrokerFixture::password();
        QTest::newRow("no user name: no credentials, whatever the password field holds")
            << false << QString() << "kode" << QMessageBox::Information << ok << "(p2, c1, k10).";
        QTest::newRow("user name of blanks only") << false << " \t "
                                                  << "kode" << QMessageBox::Information << ok << "(p2, c1, k10).";
        QTest::newRow("user name trimmed") << true << " " + user + "\t " << password << QMessageBox::Information << ok
                                           << "(p2, c1, k10, u'" + user + "').";
        QTest::newRow("wrong password") << true << user << "forkert" << QMessageBox::Warning << refused << QString();
        QTest::newRow("password not trimmed")
            << true << user << " " + password + " " << QMessageBox::Warning << refused << QString();
    }

    // One box with the broker's answer; the test client then disconnects.
    void answers()
    {
        QFETCH(bool, password_listener);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QString, box);
        QFETCH(QString, presented);

        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), password_listener ? broker.password_port() : broker.port(),
                               username, password, false});
        MessageBoxAnswerer answerer;
        press_test_button(run.page());
        QVERIFY(answerer.wait_for(1));
        QCOMPARE(answerer.summaries(), QStringList{box});
        QCOMPARE(answerer.boxes().first().icon, icon);
        QCOMPARE(answerer.boxes().first().parent, run.page());

        if (!presented.isEmpty()) {
            const QStringList ids = test_client_ids(broker);
            QCOMPARE(ids.size(), 1);
            QVERIFY2(broker.log().contains(QStringLiteral(" as %1 %2").arg(ids.first(), presented)),
                     qPrintable(broker.log()));
            QVERIFY(wait_for_disconnect(broker, ids.first()));
        }
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(run.output(), QByteArray());
    }

    // A refused client would try again one second later by itself; the test
    // client does not while its box is open (held for three seconds, the one
    // fixed wait here), and it is gone once the box has closed.
    void refused_test_does_not_try_again()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), broker.password_port(), BrokerFixture::user(),
                               QStringLiteral("forkert"), false});
        const QRegularExpression attempt(
            QStringLiteral("New connection from \\S+ on port %1").arg(broker.password_port()));
        QElapsedTimer open_for;
        HoldingAnswerer answerer([&] {
            if (!open_for.isValid())
                open_for.start();
            return open_for.elapsed() > 3000;
        });
        press_test_button(run.page());
        QVERIFY(answerer.wait_for(1));
        QCOMPARE(answerer.summaries(), QStringList{"MQTT: Forbindelse fejlede, rc=5"});
        QCOMPARE(broker.log().count(attempt), 1);
    }

    void connect_failures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("listening"); // the broker's port, or one on which nothing listens
        QTest::addColumn<bool>("port_zero");
        QTest::addColumn<QString>("text"); // the box's text; ending in "(": its start, the library's text follows

        QTest::newRow("empty host") << QString() << true << false << "Ingen vært angivet";
        QTest::newRow("host of blanks only") << "  " << true << false << "Ingen vært angivet";
        QTest::newRow("port 0") << "localhost" << true << true << "Ugyldigt portnummer 0 (tilladt: 1 til 65535)";
        QTest::newRow("no listener on the port") << "localhost" << false << false << "forbindelsen blev afvist (";
        // Failed below libmosquitto, with the C library's own text (failing_lookup.h).
        QTest::newRow("host name that cannot be looked up")
            << "broker.invalid" << true << false << lookup_failure_text(lookup_failure_code(LookupFailure::NoName));
    }

    // The connect fails on the spot: a "MQTT fejl" box with the client's
    // text, after its reason where it has one, and no "MQTT" box after it.
    void connect_failures()
    {
        QFETCH(QString, host);
        QFETCH(bool, listening);
        QFETCH(bool, port_zero);
        QFETCH(QString, text);

        if (host.endsWith(QStringLiteral(".invalid")))
            QVERIFY2(lookups_fail_here(), "the look-up would reach the real resolver");
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        if (!listening)
            broker.kill();
        PageRun run;
        fill_form(run.page(), {host, port_zero ? 0 : broker.port(), QString(), QString(), false});
        MessageBoxAnswerer answerer;
        press_test_button(run.page()); // returns once the failure's box has been answered
        QCOMPARE(answerer.boxes().size(), 1);
        const SeenBox &box = answerer.boxes().first();
        QCOMPARE(box.title, QStringLiteral("MQTT fejl"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent, run.page());
        QVERIFY(!box.text.trimmed().isEmpty());
        if (text.endsWith(QLatin1Char('(')))
            QVERIFY2(box.text.startsWith(text) && box.text.endsWith(QLatin1Char(')')) &&
                         box.text.size() > text.size() + 1,
                     qPrintable(box.text));
        else
            QCOMPARE(box.text, text);
        QCoreApplication::processEvents();
        QCOMPARE(answerer.boxes().size(), 1);
        if (listening)
            QVERIFY(test_client_ids(broker).isEmpty());
        QCOMPARE(run.output(), QByteArray());
    }

    void tls_data()
    {
        QTest::addColumn<BrokerFixture::ServerCertificate>("certificate");
        QTest::addColumn<bool>("plain_listener"); // TLS to the listener without it
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text_start");
        QTest::addColumn<QString>("text_part");

        const auto localhost = BrokerFixture::ServerCertificate::Localhost;
        QTest::newRow("trusted certificate for localhost")
            << localhost << false << "MQTT" << QString() << "Forbindelse OK";
        QTest::newRow("certificate for another host name")
            << BrokerFixture::ServerCertificate::OtherHost << false << "MQTT fejl"
            << "certifikatet gælder for et andet værtsnavn ("
            << "host name verification failed";
        QTest::newRow("certificate from an untrusted CA")
            << BrokerFixture::ServerCertificate::UntrustedLocalhost << false << "MQTT fejl"
            << "certifikatet er ikke udstedt af en betroet myndighed ("
            << "certificate verify failed";
        QTest::newRow("expired certificate") << BrokerFixture::ServerCertificate::Expired << false << "MQTT fejl"
                                             << "certifikatet er udløbet eller endnu ikke gyldigt ("
                                             << "certificate verify failed";
        QTest::newRow("certificate not yet valid")
            << BrokerFixture::ServerCertificate::NotYetValid << false << "MQTT fejl"
            << "certifikatet er udløbet eller endnu ikke gyldigt ("
            << "certificate verify failed";
        QTest::newRow("listener without TLS") << localhost << true << "MQTT fejl"
                                              << "TLS-forbindelsen mislykkedes ("
                                              << "OpenSSL Error";
    }

    // A certificate that fails shows once in a "MQTT fejl" box with the
    // reason and the library's text, rather than leaving the user without an
    // answer.
    void tls()
    {
        QFETCH(BrokerFixture::ServerCertificate, certificate);
        QFETCH(bool, plain_listener);
        QFETCH(QString, title);
        QFETCH(QString, text_start);
        QFETCH(QString, text_part);

        BrokerFixture broker;
        broker.set_server_certificate(certificate);
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), plain_listener ? broker.port() : broker.tls_port(),
                               QString(), QString(), true});
        MessageBoxAnswerer answerer;
        press_test_button(run.page());
        QVERIFY(answerer.wait_for(1));
        const SeenBox &box = answerer.boxes().first();
        QCOMPARE(box.title, title);
        // A plain listener closes on the handshake's first bytes. libmosquitto
        // 2.0.11 reports the failed handshake with OpenSSL's words; 2.0.21
        // (Debian 13) reports either that close or the failed handshake in its
        // own words ("A TLS error occurred.").
        const bool plain_listener_answer =
            plain_listener &&
            (box.text.startsWith(QStringLiteral("forbindelsen blev lukket (")) || box.text.startsWith(text_start));
        QVERIFY2(plain_listener_answer || (box.text.startsWith(text_start) && box.text.contains(text_part)),
                 qPrintable(box.text));
        if (!text_start.isEmpty())
            QVERIFY2(box.text.endsWith(QLatin1Char(')')), qPrintable(box.text));
        QCOMPARE(box.icon, title == QStringLiteral("MQTT") ? QMessageBox::Information : QMessageBox::Critical);
        // The box's closing has ended the client's network thread: every
        // further error line it had is queued by now, and shows no box.
        QCoreApplication::processEvents();
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(run.output(), QByteArray());
    }

    // A broker that hangs up before its answer: a "MQTT fejl" box with the
    // reason, once, and the test client does not try again.
    void connection_closed_before_the_answer()
    {
        ClosingListener closing;
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), closing.port(), QString(), QString(), false});
        MessageBoxAnswerer answerer;
        press_test_button(run.page());
        QVERIFY(answerer.wait_for(1));
        const SeenBox &box = answerer.boxes().first();
        QCOMPARE(box.title, QStringLiteral("MQTT fejl"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        const QString start = QStringLiteral("forbindelsen blev lukket (");
        QVERIFY2(box.text.startsWith(start) && box.text.endsWith(QLatin1Char(')')) &&
                     box.text.size() > start.size() + 1,
                 qPrintable(box.text));
        QTest::qWait(1500); // a client that tried again would do it after one second
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(closing.accepted(), 1);
        QCOMPARE(run.output(), QByteArray());
    }

    void two_quick_tests_give_two_boxes()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), broker.port(), QString(), QString(), false});
        MessageBoxAnswerer answerer;
        press_test_button(run.page());
        press_test_button(run.page());
        QVERIFY(answerer.wait_for(2));
        QCOMPARE(answerer.summaries(), (QStringList{"MQTT: Forbindelse OK", "MQTT: Forbindelse OK"}));
        const QStringList ids = test_client_ids(broker);
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids[0] != ids[1]);
        QVERIFY(wait_for_disconnect(broker, ids[0]));
        QVERIFY(wait_for_disconnect(broker, ids[1]));
        QCOMPARE(answerer.boxes().size(), 2);
        QCOMPARE(run.output(), QByteArray());
    }

    // The form's unsaved values are tried (a listener that wants a password)
    // while the main connection, from the settings file (the anonymous
    // listener), goes on receiving rows; the file stays as it was.
    void main_connection_runs_on()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        TestUserFolder user;
        ConfigDocument settings = ConfigDocument::object();
        settings["mqtt"] = {{"host", "localhost"}, {"port", broker.port()}};
        user.write_settings(QByteArray::fromStdString(settings.dump()));
        const QByteArray settings_file = user.read_settings();

        MainWindow window;
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("debugTable"));
        auto *page = window.findChild<SettingsWidget *>();
        QVERIFY(table && page);
        const auto has_row = [table](const QString &from_station) {
            return !table->findItems(from_station, Qt::MatchExactly).isEmpty();
        };
        QVERIFY(broker.publish(QString::fromLatin1(topic), "KH;3;RO;1", true));
        QTRY_VERIFY_WITH_TIMEOUT(has_row(QStringLiteral("KH")), 30000);
        const QStringList before = broker.connected_client_ids();
        const QString main_id = before.filter(QRegularExpression(QStringLiteral("^auto-"))).value(0);
        QVERIFY2(!main_id.isEmpty(), qPrintable(before.join(' ')));

        fill_form(page, {QStringLiteral("localhost"), broker.password_port(), BrokerFixture::user(),
                         BrokerFixture::password(), false});
        // While the result box is open: both clients are connected, and a
        // row published now reaches the Debug table.
        QStringList during;
        bool published = false;
        HoldingAnswerer answerer([&] {
            if (!published) {
                during = broker.connected_client_ids();
                published = broker.publish(QString::fromLatin1(topic), "RO;1;KH;3");
                return false;
            }
            return has_row(QStringLiteral("RO"));
        });
        press_test_button(page);
        QVERIFY(answerer.wait_for(1, 60000));
        QCOMPARE(answerer.summaries(), QStringList{"MQTT: Forbindelse OK"});
        QVERIFY(published);
        const QStringList test_ids = test_client_ids(broker);
        QCOMPARE(test_ids.size(), 1);
        QVERIFY(during.contains(main_id));
        QVERIFY(during.contains(test_ids.first()));
        QVERIFY2(broker.log().contains(QStringLiteral("on port %1.").arg(broker.password_port())),
                 qPrintable(broker.log()));

        // After it: the test client has gone, the main connection is still
        // the same one, and rows keep coming.
        QVERIFY(wait_for_disconnect(broker, test_ids.first()));
        QVERIFY(broker.publish(QString::fromLatin1(topic), "LU;2;KH;1"));
        QTRY_VERIFY_WITH_TIMEOUT(has_row(QStringLiteral("LU")), 30000);
        QCOMPARE(broker.connected_client_ids().filter(main_id).size(), 1);
        QVERIFY(!broker.log().contains(QStringLiteral("Client %1 ").arg(main_id)));
        QCOMPARE(user.read_settings(), settings_file);
    }

    // Without an acknowledgement no box comes, and the client is released
    // with the page, which goes at once.
    void unacknowledged_test_is_released_with_the_page()
    {
#ifdef _WIN32
        QSKIP("openssl s_server for Windows waits on its redirected standard input and never finishes a handshake");
#endif
        SilentTlsServer silent;
        QVERIFY(silent.start());
        trust_in_this_process(silent.certificate());
        PageRun run;
        fill_form(run.page(), {QStringLiteral("localhost"), silent.port(), QString(), QString(), true});
        MessageBoxAnswerer answerer;
        press_test_button(run.page());
        // The CONNECT request, with its protocol name, has arrived.
        QTRY_VERIFY2_WITH_TIMEOUT(silent.output().contains("MQTT"), silent.output().constData(), 30000);
        trust_in_this_process(BrokerFixture::ca_file());

        // By itself the client would give up after its keep-alive interval.
        QVERIFY(!silent.ended());
        run.destroy_page();
        QTRY_VERIFY_WITH_TIMEOUT(silent.ended(), 30000);
        QVERIFY(answerer.boxes().isEmpty());
        QCOMPARE(run.output(), QByteArray());
    }
};

QTEST_MAIN(TestSettingsWindowConnection)

#include "test_settings_window_connection.moc"
