/*
 * Checks how the main window is built, fitted to its screen and stored: the fitting arithmetic on
 * plain rectangles, a window on the test platform's screen, and the running program on virtual X
 * displays. The executable plays two parts, since main() runs either the tests or, in a program
 * child, the program itself. A child with report_env set measures its own window and prints the
 * result as lines of words separated by spaces, which real_screens() splits and compares. The
 * wording in report_window() and the parsing in real_screens() and rect_from() therefore have to
 * change together. One last test starts the built program with a settings folder that cannot be
 * made.
 */
#include "built_program.h"
#include "config_document.h"
#include "main.h"
#include "program_child.h"
#include "test_env.h"
#include "window_fit.h"

#include <QApplication>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cstdio>

// Lets QMargins be a column in fitted_geometry_data(), as QTest::addColumn takes only types with a
// declared metatype. The macro specialises a Qt template, so it must stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(QMargins)

namespace {

// Set in a program child whose window is to be measured (report_window).
const char *const report_env = "SPORVISAREN_TEST_REPORT_WINDOW";

void report(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Output to a pipe is held back in blocks by the C library; without the flush the parent could
    // wait for "done" while the line still lay in this process's buffer.
    std::fflush(stdout);
}

// The form rect_from() reads back once a key is put in front: QRect(8, 31, 1350, 689) becomes "8
// 31 1350 689".
QString rect_text(const QRect &rect)
{
    return QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Whether the user can click `widget` in `window`: its centre lies in the
// window, and nothing covers it there.
bool clickable(QWidget *window, QWidget *widget)
{
    const QPoint centre = widget->mapTo(window, widget->rect().center());
    // childAt() gives the innermost visible child at the point, or null if there is none. That may
    // be a part inside `widget`, hence the ancestor test below. A button scrolled out of its area
    // is not found here, even if its centre still falls within the window's rectangle.
    QWidget *at = window->childAt(centre);
    return window->rect().contains(centre) && at && (at == widget || widget->isAncestorOf(at));
}

// In the program child: once the main window is on screen and has been
// fitted, writes what the user would see (the work area, the window's frame
// and client area, the board's tables, each settings button brought into
// view by scrolling), then closes the window as the user does.
void report_window()
{
    // This runs as a pre-routine, while the application object is being set up and before there is
    // a main window, so the timer has to look for it again and again. Its parent qApp deletes it.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer] {
        MainWindow *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *main_window = qobject_cast<MainWindow *>(widget))
                window = main_window;
        // A widget has no window handle until its native window is made, and it is exposed only
        // once it is on screen. Returning here leaves the timer running for another try.
        if (!window || !window->windowHandle() || !window->windowHandle()->isExposed())
            return;
        // Stopped before the delayed report is set up, else each further tick would add another
        // report.
        timer->stop();
        // The second fit runs after the first exposure.
        QTimer::singleShot(300, window, [window] {
            // Printed with the same arg() formatting that real_screens() uses for its expected
            // line, so a ratio of 1.5 reads "ratio 1.5" on both sides and 1.0 reads "ratio 1".
            report(QStringLiteral("ratio %1").arg(window->devicePixelRatioF()));
            report(QStringLiteral("available ") + rect_text(window->screen()->availableGeometry()));
            report(QStringLiteral("frame ") + rect_text(window->frameGeometry()));
            report(QStringLiteral("client ") + rect_text(window->geometry()));
            for (const char *name : {"departure_table", "arrival_table"}) {
                // The viewport is measured, not the table: it is the part that shows the rows,
                // without the headers, and the part that takes the mouse clicks.
                auto *table = window->findChild<QTableWidget *>(QLatin1String(name));
                report(QStringLiteral("table %1 %2 %3")
                           .arg(QLatin1String(name))
                           .arg(table->viewport()->height())
                           .arg(clickable(window, table->viewport()) ? QStringLiteral("clickable")
                                                                     : QStringLiteral("covered")));
            }
            auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
            QWidget *settings = window->findChild<QWidget *>(QStringLiteral("indstillinger"));
            // The page must be the current tab before its buttons are tested, as childAt() passes
            // over hidden widgets.
            tabs->setCurrentWidget(settings);
            auto *scroll = settings->findChild<QScrollArea *>();
            for (QPushButton *button : settings->findChildren<QPushButton *>()) {
                if (scroll)
                    scroll->ensureWidgetVisible(button);
                // Lets the scrolling and any pending layout take effect before the button's place
                // is read.
                QCoreApplication::processEvents();
                report(QStringLiteral("button %1 %2")
                           .arg(button->objectName(),
                                clickable(window, button) ? QStringLiteral("clickable") : QStringLiteral("covered")));
            }
            // The last line of the report: the parent waits for it and only then reads the others.
            report(QStringLiteral("done"));
            // The parent goes on to check the exit code and the window size stored in the settings
            // file, so the program has to end by its ordinary way out.
            window->close();
        });
    });
    timer->start(20);
}

// A virtual X display of its own, with a work area that leaves room for a
// task bar: the program's window on it is that of a real screen of the size.
class VirtualScreen
{
public:
    // Starts the server, waits for its display number, then sets the work area and the scale as
    // properties of the root window. Each failure leaves display_name empty, which the caller must
    // check through display() before using the screen. `work_area` is in physical pixels.
    VirtualScreen(const QSize &size, int dpi, const QRect &work_area)
    {
        // With -displayfd the server picks a free display number itself and writes it to the given
        // descriptor, here its standard output, so test runs side by side do not clash.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                      // 96 dots per inch (Xvfb's default is 100, which
                      // the program would take as a scale of 1.04).
                      QStringLiteral("-dpi"), QStringLiteral("96"),
                      // The work area set below outlives its setter.
                      QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(10000))
            return;
        QByteArray number;
        QDeadlineTimer deadline(20000);
        // The number can arrive in pieces, so reading goes on until the line end. The loop also
        // stops after 20 seconds or when the server dies.
        while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        // Without the line end the number may be cut short: the "1" of "12" would name another
        // display.
        if (!number.contains('\n'))
            return;
        display_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        // A window manager normally sets this property, and none is started here. Qt takes the
        // screen's available geometry from it; the four numbers are x, y, width and height.
        const int set = QProcess::execute(QStringLiteral("xprop"),
                                          {QStringLiteral("-display"), display_name, QStringLiteral("-root"),
                                           QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
                                           QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                                           QStringLiteral("%1, %2, %3, %4")
                                               .arg(work_area.x())
                                               .arg(work_area.y())
                                               .arg(work_area.width())
                                               .arg(work_area.height())});
        // The desktop's scale, as desktops announce it to programs.
        const int announced =
            QProcess::execute(QStringLiteral("xprop"),
                              {QStringLiteral("-display"), display_name, QStringLiteral("-root"), QStringLiteral("-f"),
                               QStringLiteral("RESOURCE_MANAGER"), QStringLiteral("8s"), QStringLiteral("-set"),
                               QStringLiteral("RESOURCE_MANAGER"), QStringLiteral("Xft.dpi:\t%1\n").arg(dpi)});
        // execute() gives the exit code, or a negative number if xprop did not start or crashed,
        // so anything but 0 means that the property cannot be relied on.
        if (set != 0 || announced != 0)
            display_name.clear();
    }
    ~VirtualScreen()
    {
        // Asked to end first and killed only after 10 seconds. The last wait collects the killed
        // process, so that the QProcess is not destroyed with its server still running.
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished(10000);
    }
    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;

    // Empty when the display could not be made.
    QString display() const { return display_name; }

private:
    QProcess server;
    // Such as ":99"; set once the number has been read in full, and cleared again if a property
    // could not be set.
    QString display_name;
};

// Finds the first line made of `key` and four numbers: "frame 0 0 1280 680" with the key "frame"
// gives QRect(0, 0, 1280, 680). A missing line gives a null rectangle, which then fails the
// caller's checks.
QRect rect_from(const QStringList &lines, const QString &key)
{
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 5 && parts[0] == key)
            return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    }
    return QRect();
}

} // namespace

// A slot named like a test with _data added fills that test's table. QtTest pairs the two by name,
// so they must be renamed together.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void window_without_settings_file()
    {
        // Declared before the window, so the test's own user folder is in place when the window is
        // built and is still there when it is destroyed.
        TestUserFolder user;
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Sporvisaren"));
        QCOMPARE(window.size(), QSize(1400, 900));
        auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Forside"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Indstillinger"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Debug"));
        QCOMPARE(tabs->currentIndex(), 0);
        // Looked up with findChild(), because QMainWindow::menuBar() and statusBar() would create
        // the very thing that must be absent.
        QVERIFY(!window.findChild<QMenuBar *>());
        QVERIFY(!window.findChild<QStatusBar *>());
    }

    // ---- The window on its screen

    void fitted_geometry_data()
    {
        // In screen coordinates and without the frame, like `fitted`; `frame` is what the title
        // bar and borders add on each side, and `minimum` is the smallest client size allowed.
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("fitted"); // a null rectangle: the window stays as it is
        // A title bar and borders as Windows 10 draws them at 100 %.
        const QMargins windows(8, 31, 8, 8);
        const QSize small(400, 300);
        QTest::newRow("fits") << QRect(100, 50, 1400, 900) << windows << QRect(0, 0, 1600, 960) << small << QRect();
        // With the frame, 8 + 1584 + 8 = 1600 and 31 + 921 + 8 = 960: touching the edges still
        // counts as fitting.
        QTest::newRow("fits exactly") << QRect(8, 31, 1584, 921) << windows << QRect(0, 0, 1600, 960) << small
                                      << QRect();
        // The frame would end at 57 + 900 + 8 = 965, 5 below the area, so the window moves up by 5
        // to 52 and keeps its size and x.
        QTest::newRow("fits, placed too low")
            << QRect(34, 57, 1400, 900) << windows << QRect(0, 0, 1600, 960) << small << QRect(34, 52, 1400, 900);
        QTest::newRow("fits, placed left of the screen")
            << QRect(-100, 100, 1000, 700) << windows << QRect(0, 0, 1600, 960) << small << QRect(8, 100, 1000, 700);
        // The frame takes 16 of the width and 39 of the height: 1366 - 16 = 1350 and 728 - 39 =
        // 689.
        QTest::newRow("laptop 1366 x 768")
            << QRect(0, 0, 1400, 900) << windows << QRect(0, 0, 1366, 728) << small << QRect(8, 31, 1350, 689);
        // A window that has to be cut is also centred: the height becomes 960 - 39 = 921, and x
        // goes from 200 to (1600 - 1016) / 2 + 8 = 300, where 1016 is the width with its frame.
        QTest::newRow("one pixel too tall")
            << QRect(200, 100, 1000, 922) << windows << QRect(0, 0, 1600, 960) << small << QRect(300, 31, 1000, 921);
        // Only the width is cut, but the height is centred too: (728 - 639) / 2 is 44 in whole
        // pixels, plus 31 for the title bar gives 75.
        QTest::newRow("too wide only") << QRect(0, 0, 1400, 600) << windows << QRect(0, 0, 1366, 728) << small
                                       << QRect(8, 75, 1350, 600);
        QTest::newRow("task bar at the top, no frame")
            << QRect(0, 0, 1400, 900) << QMargins() << QRect(0, 40, 800, 440) << small << QRect(0, 40, 800, 440);
        QTest::newRow("second screen") << QRect(0, 0, 1400, 900) << windows << QRect(1920, 0, 1280, 680) << small
                                       << QRect(1928, 31, 1264, 641);
        // Only 440 - 39 = 401 of height is free, yet the minimum of 500 holds. The window then
        // runs past the bottom edge, while y = 31 keeps the title bar on the screen.
        QTest::newRow("minimum larger than the screen")
            << QRect(0, 0, 1400, 900) << windows << QRect(0, 0, 800, 440) << QSize(700, 500) << QRect(8, 31, 784, 500);
    }
    void fitted_geometry()
    {
        QFETCH(QRect, client);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(QSize, minimum);
        QFETCH(QRect, fitted);
        const std::optional<QRect> result = fitted_window_geometry(client, frame, available, minimum);
        // No result means that the window stays as it is, which the table writes as a null
        // rectangle.
        QCOMPARE(result.value_or(QRect()), fitted);
        // The result can be required to lie in the area only where the minimum and the frame fit
        // there; the last row, with 500 + 39 = 539 against 440, is left out by this.
        if (result && minimum.width() + frame.left() + frame.right() <= available.width() &&
            minimum.height() + frame.top() + frame.bottom() <= available.height())
            QVERIFY(available.contains(result->marginsAdded(frame)));
    }

    // On this test platform's screen: the window opens wholly on it, at the
    // start or stored size where that fits, and stores the size it had.
    void window_on_its_screen_data()
    {
        // The content of the settings file; when empty, no file is written.
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("start size") << QByteArray();
        QTest::newRow("stored size") << QByteArray(R"({"forside_layout": {"window_size": [1200, 700]}})");
        QTest::newRow("stored size that fits") << QByteArray(R"({"forside_layout": {"window_size": [620, 450]}})");
    }
    void window_on_its_screen()
    {
        QFETCH(QByteArray, settings);
        TestUserFolder user;
        if (!settings.isEmpty())
            user.write_settings(settings);
        QSize wanted(1400, 900);
        {
            MainWindow window;
            // Read before show(), as the fit that follows may change it: this is the start size or
            // the stored one.
            wanted = window.size();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QRect available = window.screen()->availableGeometry();
            const QMargins frame = window.windowHandle()->frameMargins();
            const bool fits = wanted.width() + frame.left() + frame.right() <= available.width() &&
                              wanted.height() + frame.top() + frame.bottom() <= available.height();
            // Tried repeatedly, as the window may still be moved or resized after its first
            // exposure.
            QTRY_VERIFY2(available.contains(window.frameGeometry()),
                         qPrintable(rect_text(window.frameGeometry()) + QStringLiteral(" on ") + rect_text(available)));
            if (fits)
                QCOMPARE(window.size(), wanted);
            else
                QVERIFY(window.width() < wanted.width() || window.height() < wanted.height());
            // From here on the size after the fit, which is the one that closing must store.
            wanted = window.size();
            QVERIFY(window.close());
        }
        const ConfigDocument saved = ConfigDocument::parse(user.read_settings().constData());
        QCOMPARE(saved.at("forside_layout").at("window_size"), ConfigDocument({wanted.width(), wanted.height()}));
    }

    // Real screens of these sizes (a virtual X display each, with a task bar's
    // room kept free), the program started as the user starts it: its frame
    // lies in the work area, the board's two tables share the height, and
    // each button of the settings page can be scrolled into view and clicked.
    void real_screens_data()
    {
        QTest::addColumn<QSize>("screen");
        // The scale announced by the desktop, where 96 stands for 1; `scale` is the value of
        // QT_SCALE_FACTOR, left unset when empty, and `ratio` is the device pixel ratio that
        // should come out.
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("work_area");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QSize>("client"); // the expected size, where it is known
        // The start size of 1400 x 900 does not fit. As no window manager adds a frame, the client
        // area fills the whole work area.
        QTest::newRow("1280 x 720") << QSize(1280, 720) << 96 << QRect(0, 0, 1280, 680) << QString() << 1.0
                                    << QByteArray() << QSize(1280, 680);
        QTest::newRow("800 x 480 (7-inch display)")
            << QSize(800, 480) << 96 << QRect(0, 0, 800, 440) << QString() << 1.0 << QByteArray() << QSize(800, 440);
        // Sizes are expected in logical pixels: 1920 / 1.5 = 1280 and 1035 / 1.5 = 690.
        QTest::newRow("1920 x 1080, QT_SCALE_FACTOR 1.5")
            << QSize(1920, 1080) << 96 << QRect(0, 0, 1920, 1035) << QStringLiteral("1.5") << 1.5 << QByteArray()
            << QSize(1280, 690);
        // As Windows at 150 % reports itself: 144 dots per inch, a scale of
        // 1.5, which is not rounded to 2.
        QTest::newRow("1920 x 1080 at 144 dpi") << QSize(1920, 1080) << 144 << QRect(0, 0, 1920, 1035) << QString()
                                                << 1.5 << QByteArray() << QSize(1280, 690);
        QTest::newRow("stored size that fits")
            << QSize(1280, 720) << 96 << QRect(0, 0, 1280, 680) << QString() << 1.0
            << QByteArray(R"({"forside_layout": {"window_size": [1000, 600]}})") << QSize(1000, 600);
        QTest::newRow("stored size too large")
            << QSize(800, 480) << 96 << QRect(0, 40, 800, 440) << QString() << 1.0
            << QByteArray(R"({"forside_layout": {"window_size": [1400, 1234]}})") << QSize(800, 440);
    }
    void real_screens()
    {
        QFETCH(QSize, screen);
        QFETCH(int, dpi);
        QFETCH(QRect, work_area);
        QFETCH(QString, scale);
        QFETCH(qreal, ratio);
        QFETCH(QByteArray, settings);
        QFETCH(QSize, client);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            QSKIP("no Xvfb and xprop here (X11 only)");
        // Declared before the program child, so that it is destroyed after it and the program does
        // not lose its display while running.
        VirtualScreen display(screen, dpi, work_area);
        QVERIFY(!display.display().isEmpty());
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), display.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The widgets draw without OpenGL. Mesa's software driver, which a
        // window's GLX context loads, keeps a block from its set-up for ever,
        // and unloads before the leak check can name it.
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        env.insert(QString::fromLatin1(report_env), QStringLiteral("1"));
        if (!scale.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        ProgramChild program(settings.isEmpty() ? QByteArray("{}") : settings, env);
        QVERIFY2(program.wait_for_line(QStringLiteral("done")), program.standard_error().constData());
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY(program.process().state() == QProcess::NotRunning || program.process().waitForFinished(30000));
        QCOMPARE(program.process().exitCode(), 0);
        const QStringList lines = program.lines();
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("ratio %1").arg(ratio)), qPrintable(all));
        const QRect available = rect_from(lines, QStringLiteral("available"));
        // The work area was set in physical pixels but is reported in logical ones, so position
        // and size are both divided by the ratio and rounded.
        const QRect logical_work_area((QPointF(work_area.topLeft()) / ratio).toPoint(),
                                      (QSizeF(work_area.size()) / ratio).toSize());
        QCOMPARE(available, logical_work_area);
        const QRect frame = rect_from(lines, QStringLiteral("frame"));
        QVERIFY2(available.contains(frame), qPrintable(all));
        QCOMPARE(rect_from(lines, QStringLiteral("client")).size(), client);
        int buttons = 0;
        QList<int> heights;
        for (const QString &line : lines) {
            // Splitting gives at least one part even for an empty line, so parts[0] exists. A
            // table line reads like "table departure_table 212 clickable", with the height in
            // parts[2].
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts[0] == QLatin1String("button")) {
                ++buttons;
                QVERIFY2(parts.last() == QLatin1String("clickable"), qPrintable(line));
            } else if (parts[0] == QLatin1String("table")) {
                QVERIFY2(parts.last() == QLatin1String("clickable"), qPrintable(line));
                heights << parts[2].toInt();
            }
        }
        // Without this count the loop above would also pass with no button reported at all. It has
        // to follow when a button is added to the settings page or removed.
        QCOMPARE(buttons, 7);
        QCOMPARE(heights.size(), 2);
        // The tables share the height evenly, with up to 2 pixels of difference allowed, and have
        // at least 80 pixels, so neither is squeezed away on the 480-pixel screen.
        QVERIFY2(heights[0] >= 80 && std::abs(heights[0] - heights[1]) <= 2, qPrintable(all));
        const ConfigDocument saved = ConfigDocument::parse(program.read_settings().constData());
        QCOMPARE(saved.at("forside_layout").at("window_size"), ConfigDocument({client.width(), client.height()}));
    }

    void folder_that_cannot_be_made_stops_the_program()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        // Opening for writing creates the file. No folder can be made below a regular file, even
        // by root, so the failure does not depend on the user's rights.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess program;
        // setProcessEnvironment() replaces the whole environment, so the changes are made on a
        // copy of the present one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), blocker.fileName());
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        start_built_program(program, qEnvironmentVariable("SPORVISAREN_BINARY"));
        QVERIFY(program.waitForFinished(30000));
        // A crash also ends the program, so a normal exit is required as well as the exit code
        // that tells of failure.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(err.contains("Kan ikke oprette mappen"), err.constData());
    }
};

// Written out in place of QTEST_MAIN, because the choice between test and program has to be made
// before a QApplication exists.
int main(int argc, char **argv)
{
    if (is_program_child()) {
        // Must be registered before the program starts, as Qt calls pre-routines while it sets up
        // the application object. Children without the variable run unmeasured and are not closed
        // from here.
        if (qEnvironmentVariableIsSet(report_env))
            qAddPreRoutine(report_window);
        return run_program_child(argc, argv);
    }
    QApplication app(argc, argv);
    TestMain test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_main.moc"
