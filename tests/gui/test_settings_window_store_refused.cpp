// The settings page when the credential store cannot be reached: this test
// runs with a D-Bus session address where nothing listens, so every call of
// the store fails as it does on a desktop without a keyring.

#include "capture_output.h"
#include "config_document.h"
#include "credential_store.h"
#include "modal_boxes.h"
#include "settings_window.h"
#include "test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// An older file: the password stands in the file itself and there is no use_tls key. save()
// compares the untouched file with this text byte for byte.
const char older_file[] =
    R"({"mqtt": {"host": "localhost", "port": 1883, "username": "tog", "password": "gammel kode"}})";

// Matches the visible label exactly and takes the first hit. A missing button ends the program
// through qFatal, so callers never get a null pointer.
QPushButton *button(QWidget *page, const QString &text)
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    qFatal("no button %s on the page", qPrintable(text));
}

// Parses the file and dumps its mqtt part again, so the expected strings in save_data() need the
// dump's compact form, not the file's own spacing.
QString mqtt_of_file(const TestUserFolder &user)
{
    const ConfigDocument written = ConfigDocument::parse(user.read_settings().toStdString());
    return QString::fromStdString(written.at("mqtt").dump());
}

} // namespace

class TestSettingsWindowStoreRefused : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef _WIN32
        // A skip in initTestCase makes Qt Test skip every test function of the class.
        QSKIP("Windows' Credential Manager is part of the system: no means to put it out of one program's reach");
#endif
    }
    void init()
    {
        // Runs before each data row too, so one row's saved file is not there for the next.
        user = std::make_unique<TestUserFolder>();
    }
    void cleanup()
    {
        // Drops the old folder here; assigning in init() alone would build the new one while the
        // old still existed.
        user.reset();
    }

    void the_store_refuses()
    {
        // Checks the premise of save(): both reading and storing report Unavailable.
        QCOMPARE(read_broker_password_entry().status, CredentialResult::Unavailable);
        QCOMPARE(store_broker_password_entry(QStringLiteral("x")).status, CredentialResult::Unavailable);
    }

    // The form's password as the page saves it; what stays in the file.
    void save_data()
    {
        // An empty text leaves the field as it is, "<empty>" clears it, and other text replaces
        // its content.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mqtt_in_file");
        QTest::newRow("older file's password left as shown")
            << QString()
            << R"({"host":"localhost","port":1883,"username":"tog","use_tls":false,"password":"gammel kode"})";
        // The new password cannot be stored, yet the old one leaves the file as well.
        QTest::newRow("another password typed")
            << QStringLiteral("ny kode") << R"({"host":"localhost","port":1883,"username":"tog","use_tls":false})";
        QTest::newRow("password cleared")
            << QStringLiteral("<empty>") << R"({"host":"localhost","port":1883,"username":"tog","use_tls":false})";
    }
    // Loads the older file, lets the move to the store fail, then saves through the real page and
    // compares what remains in the file.
    void save()
    {
        QFETCH(QString, typed);
        QFETCH(QString, mqtt_in_file);
        user->write_settings(older_file);
        ConfigDocument config = load_config_document();
        {
            // Lives only in this block, so just the migration's error output is captured.
            CapturedOutput errors(stderr);
            QVERIFY(migrate_password_and_wait(config));
            const QString text = QString::fromUtf8(errors.text());
            QVERIFY2(text.startsWith(QStringLiteral("Adgangskoden til MQTT kunne ikke flyttes til nøgleringen: ")),
                     qPrintable(text));
        }
        // The password stays where it was and serves this run.
        QCOMPARE(wait_for_broker_password(config), QStringLiteral("gammel kode"));
        // The failed move must not rewrite the file, not even its spacing.
        QCOMPARE(user->read_settings(), QByteArray(older_file));

        SettingsWidget page(config);
        page.show();
        auto *password = page.findChild<QLineEdit *>(QStringLiteral("mqtt_pass"));
        // The field unlocks only after the event loop has run for a while; text set earlier would
        // not be a user's input.
        QTRY_VERIFY(!password->isReadOnly());
        QCOMPARE(password->text(), QStringLiteral("gammel kode"));
        if (typed == QLatin1String("<empty>"))
            password->clear();
        else if (!typed.isEmpty())
            password->setText(typed);

        // Set up before the click, because the boxes appear while the click is being handled.
        MessageBoxAnswerer boxes;
        QTest::mouseClick(button(&page, QStringLiteral("Gem alle indstillinger")), Qt::LeftButton);
        const QStringList seen = boxes.summaries();
        // First the store's error, then the confirmation: the other settings are saved although
        // the password could not be stored.
        QCOMPARE(seen.size(), 2);
        QVERIFY2(seen[0].startsWith(QStringLiteral("Fejl: Adgangskoden til MQTT kunne ikke gemmes i nøgleringen: ")),
                 qPrintable(seen[0]));
        QCOMPARE(seen[1], QStringLiteral("Gem: Indstillinger gemt"));
        QCOMPARE(mqtt_of_file(*user), mqtt_in_file);
        // Searches the whole file, since the comparison above sees only the mqtt part.
        QVERIFY(!user->read_settings().contains("ny kode"));
    }

private:
    std::unique_ptr<TestUserFolder> user;
};

int main(int argc, char **argv)
{
    // Nothing listens here: the store's every call fails.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sporvisaren-test-bus");
    // Created after the bus address is set, so nothing in Qt can have connected to the real
    // session bus before.
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestSettingsWindowStoreRefused test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_window_store_refused.moc"
