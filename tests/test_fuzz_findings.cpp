// Inputs that the fuzz targets (fuzz/) found to break the program, replayed
// through the same code the program runs; each stays here so that the fault
// cannot come back unseen. The inputs themselves are in fuzz/corpus/ too.

#include "config_document.h"
#include "test_env.h"

#include <QFile>
#include <QtTest>

namespace {

// A settings file whose member "x" holds `depth` levels of `open`/`close`
// around a number, so that the whole document is depth + 1 levels deep.
QByteArray nested_settings(int depth, const QByteArray &open, const QByteArray &close)
{
    return "{\"x\":" + open.repeated(depth) + "1" + close.repeated(depth) + "}";
}

} // namespace

class TestFuzzFindings : public QObject
{
    Q_OBJECT

private slots:
    void deeply_nested_settings_file_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("readable");
        QTest::newRow("64 levels of arrays") << nested_settings(max_config_depth - 1, "[", "]") << true;
        QTest::newRow("64 levels of objects") << nested_settings(max_config_depth - 1, "{\"a\":", "}") << true;
        QTest::newRow("65 levels") << nested_settings(max_config_depth, "[", "]") << false;
        // Written back, this one overflowed the stack; 20,000 levels became
        // 800 MB of indentation.
        QTest::newRow("100,000 levels of arrays") << nested_settings(100000, "[", "]") << false;
        QTest::newRow("100,000 levels of objects") << nested_settings(100000, "{\"a\":", "}") << false;
    }

    // A file nested too deep counts as unreadable: an empty document, a
    // report, a copy of the file kept; the next write is small and whole.
    void deeply_nested_settings_file()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, readable);
        TestUserFolder user;
        user.write_settings(file);

        QString error;
        bool exists = false;
        const ConfigDocument document = read_config_file(user.settings_path(), &error, &exists);
        QCOMPARE(error.isEmpty(), readable);
        if (readable) {
            QCOMPARE(document, ConfigDocument::parse(file.toStdString()));
            QVERIFY(write_config(document));
            QCOMPARE(ConfigDocument::parse(user.read_settings().toStdString()), document);
            return;
        }
        QVERIFY2(error.contains(QStringLiteral("niveauer")), qPrintable(error));
        QCOMPARE(document, ConfigDocument::object());

        ConfigDocument loaded = load_config_document();
        QCOMPARE(loaded, ConfigDocument::object());
        loaded["WdpProjekt"] = "C:/Baner";
        QVERIFY(write_config(loaded));
        QCOMPARE(user.read_settings(), serialize_config(loaded));
        QFile copy(user.settings_path() + QStringLiteral(".bad"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), file);
    }
};

QTEST_GUILESS_MAIN(TestFuzzFindings)

#include "test_fuzz_findings.moc"
