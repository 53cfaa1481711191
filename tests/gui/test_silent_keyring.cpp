// The program with a credential store that never answers (a hung keyring
// daemon): this test runs in a session whose org.freedesktop.secrets is a
// stand-in that owns the name and answers no call (scripts/with-keyring with
// SPORVISAREN_KEYRING=silent). Nothing may wait for it but the feed.

#include "broker_fixture.h"
#include "capture_output.h"
#include "main.h"
#include "modal_boxes.h"
#include "settings_window.h"
#include "test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

const QString waiting_line = QStringLiteral(
    "Adgangskoden til MQTT kunne ikke hentes fra nøgleringen: intet svar efter 3 sekunder; programmet venter stadig");

// Nothing listens on port 1: the feed, were it to connect, would not get far.
const QByteArray with_user = R"({"mqtt": {"host": "localhost", "port": 1, "username": "tog"}})";
const QByteArray older_file =
    R"({"mqtt": {"host": "localhost", "port": 1, "username": "tog", "password": "gammel kode"}})";

// Far below the D-Bus time-outs (25 s a call) that a wait for the store would take.
constexpr qint64 no_wait_ms = 2000;

QLineEdit *password_field(MainWindow &window)
{
    return window.findChild<SettingsWidget *>()->findChild<QLineEdit *>(QStringLiteral("mqtt_pass"));
}

} // namespace

class TestSilentKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef _WIN32
        QSKIP("Windows' Credential Manager is part of the system: it cannot be replaced by a silent one");
#endif
    }

    // The window opens at once; the feed says after 3 seconds, once, that it
    // is still waiting; the form's field stays read-only; a save leaves the
    // stored entry alone, without waiting.
    void window_at_once_the_feed_waits()
    {
        TestUserFolder user;
        user.write_settings(with_user);
        CapturedOutput errors(stderr);
        QElapsedTimer clock;
        clock.start();
        MainWindow window;
        window.show();
        const qint64 shown_after = clock.elapsed();
        QVERIFY2(shown_after < no_wait_ms, qPrintable(QString::number(shown_after)));
        QVERIFY(password_field(window)->isReadOnly());

        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(errors.text()).contains(waiting_line), 10000);
        const qint64 line_after = clock.elapsed();
        QVERIFY2(line_after >= 3000, qPrintable(QString::number(line_after)));
        qInfo("window shown after %lld ms, the line after %lld ms", static_cast<long long>(shown_after),
              static_cast<long long>(line_after));

        MessageBoxAnswerer boxes;
        QElapsedTimer save_clock;
        save_clock.start();
        window.findChild<QPushButton *>(QStringLiteral("save_config"))->click();
        QVERIFY2(save_clock.elapsed() < no_wait_ms, qPrintable(QString::number(save_clock.elapsed())));
        QCOMPARE(boxes.summaries(), QStringList{QStringLiteral("Gem: Indstillinger gemt")});
        const QByteArray written = user.read_settings();
        QVERIFY2(written.contains("\"username\": \"tog\""), written.constData());
        QVERIFY(!written.contains("password"));
        QVERIFY(password_field(window)->isReadOnly());

        QTest::qWait(500);
        QCOMPARE(QString::fromUtf8(errors.text()).count(waiting_line), 1);
    }

    // With an empty user name the feed needs no password and connects at once.
    void feed_without_user_name_connects()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        TestUserFolder user;
        user.write_settings(
            QStringLiteral(R"({"mqtt": {"host": "localhost", "port": %1}})").arg(broker.port()).toUtf8());
        CapturedOutput output(stdout);
        MainWindow window;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(output.text().contains("MQTT forbundet"), 10000);
    }

    // An older file's password is not lost while the store is silent: it
    // stays in the file, also through a save; the window does not wait, the
    // form's field does (the store's entry, were there one, would win).
    void older_password_stays_while_the_store_is_silent()
    {
        TestUserFolder user;
        user.write_settings(older_file);
        QElapsedTimer clock;
        clock.start();
        MainWindow window;
        window.show();
        QVERIFY2(clock.elapsed() < no_wait_ms, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(password_field(window)->isReadOnly());
        QTest::qWait(200);
        QCOMPARE(user.read_settings(), older_file);

        // A save before the store has answered keeps it in the file.
        MessageBoxAnswerer boxes;
        window.findChild<QPushButton *>(QStringLiteral("save_config"))->click();
        QCOMPARE(boxes.summaries(), QStringList{QStringLiteral("Gem: Indstillinger gemt")});
        const QByteArray written = user.read_settings();
        QVERIFY2(written.contains("\"password\": \"gammel kode\""), written.constData());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestSilentKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_silent_keyring.moc"
