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
#include <QImageReader>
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

    // Pictures under the pixel limit that held the window at their first
    // sight. The very wide ones took one to two seconds to scale; now they are
    // refused for their width. The tall GIF (decoded in full, as GIF has no
    // reduced decoding, then fitted) is still shown: the board waits for each
    // picture, and the cost is written down in docs/PERFORMANCE.md. The first
    // byte of a finding picks the file name's suffix, as in the fuzz target,
    // and the rest is the file. `shown` is the fitted picture's size, or
    // invalid for a refusal.
    void slow_picture_data()
    {
        QTest::addColumn<QString>("finding");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("BMP of 2,293,770 x 10")
            << "picture-bmp-2293770x10-slow-to-scale" << QSize(2293770, 10) << QSize();
        // It declares 20 x 704 and decodes to 36,912 x 704.
        QTest::newRow("damaged GIF") << "picture-gif-slow-to-scale" << QSize(20, 704) << QSize();
        QTest::newRow("GIF of 1785 x 8703 in 53 bytes")
            << "picture-gif-1785x8703-slow-to-scale" << QSize(1785, 8703) << QSize(20, 96);
    }
    void slow_picture()
    {
        QFETCH(QString, finding);
        QFETCH(QSize, declared);
        QFETCH(QSize, shown);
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
        QCOMPARE(QImageReader(picture.fileName()).size(), declared);

        QByteArray diagnostics;
        std::unique_ptr<QFrame> cell;
        {
            CapturedOutput out(stdout);
            cell.reset(ForsideWidget::_make_image_cell(picture.fileName()));
            diagnostics = out.text();
        }
        const auto *label = cell->findChild<QLabel *>();
        if (!shown.isValid()) {
            QCOMPARE(label->text(), QStringLiteral("(fejl)"));
            QVERIFY2(diagnostics.contains("punkter på hver led kan vises"), diagnostics.constData());
            return;
        }
        QVERIFY2(diagnostics.isEmpty(), diagnostics.constData());
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), shown);
        QCOMPARE(label->toolTip(), picture.fileName());
    }
};

QTEST_MAIN(TestFuzzFindings)

#include "test_fuzz_findings.moc"
