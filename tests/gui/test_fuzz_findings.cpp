// Inputs that the fuzz targets (fuzz/) found to break the program, replayed
// through the same code the program runs; each stays here so that the fault
// cannot come back unseen. The inputs themselves are in fuzz/corpus/ too.

#include "capture_output.h"
#include "config_document.h"
#include "debug_window.h"
#include "forside_widget.h"
#include "test_env.h"

#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>

#include <array>
#include <memory>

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

    void stored_window_size_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ordinary size") << 1200 << 700 << true;
        // Shown, this one took 3.6 GB of window memory.
        QTest::newRow("30000 x 30000") << 30000 << 30000 << false;
        QTest::newRow("largest widget size") << 16777215 << 16777215 << false;
    }

    // A stored window larger than the screens is cut to them (never below
    // the start size), so that showing it stays cheap.
    void stored_window_size()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, kept);
        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        config["forside_layout"] = {{"window_size", {width, height}}};
        QMainWindow window;
        window.resize(1400, 900);
        auto *tabs = new QTabWidget(&window);
        window.setCentralWidget(tabs);
        DebugWidget debug(config);
        auto *board = new ForsideWidget(config, &debug);
        tabs->addTab(board, QStringLiteral("Forside"));
        board->restore_layout();
        const QSize limit = QSize(1400, 900).expandedTo(QGuiApplication::primaryScreen()->availableVirtualSize());
        if (kept)
            QCOMPARE(window.size(), QSize(width, height));
        else
            QCOMPARE(window.size(), limit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Very wide pictures under the pixel limit held the window for one to two
    // seconds while they were scaled; now they are refused for their width.
    // The first byte of a finding picks the file name's suffix, as in the
    // fuzz target, and the rest is the file.
    void very_wide_picture_data()
    {
        QTest::addColumn<QString>("finding");
        QTest::newRow("BMP of 2,293,770 x 10") << "picture-bmp-2293770x10-slow-to-scale";
        QTest::newRow("damaged GIF") << "picture-gif-slow-to-scale";
    }
    void very_wide_picture()
    {
        QFETCH(QString, finding);
        static constexpr std::array<const char *, 8> suffixes = {"",     ".png", ".jpg", ".gif",
                                                                 ".bmp", ".ppm", ".svg", ".xpm"};
        QFile input(QStringLiteral(SPORVISAREN_SOURCE_DIR "/fuzz/findings/") + finding);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray bytes = input.readAll();
        QVERIFY(!bytes.isEmpty());
        QTemporaryDir dir;
        QFile picture(dir.filePath(QStringLiteral("picture") +
                                   QLatin1String(suffixes[static_cast<unsigned char>(bytes[0]) % suffixes.size()])));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write(bytes.mid(1)) == bytes.size() - 1);
        picture.close();

        QByteArray diagnostics;
        std::unique_ptr<QFrame> cell;
        {
            CapturedOutput out(stdout);
            cell.reset(ForsideWidget::_make_image_cell(picture.fileName()));
            diagnostics = out.text();
        }
        QCOMPARE(cell->findChild<QLabel *>()->text(), QStringLiteral("(fejl)"));
        QVERIFY2(diagnostics.contains("punkter på hver led kan vises"), diagnostics.constData());
    }
};

QTEST_MAIN(TestFuzzFindings)

#include "test_fuzz_findings.moc"
