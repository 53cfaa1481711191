/*
 * Plays both sides of a test that runs the program as a separate process. The parent side writes a
 * settings file into a temporary folder, points the child's environment at that folder, collects
 * the child's output and asks it to close by creating a marker file. In the child, a timer polls
 * for the marker and closes the main window when it appears. The environment variable that carries
 * the marker's path is also what tells a child from an ordinary test run.
 */
#include "program_child.h"

#include "built_program.h"
#include "kept_logs.h"
#include "main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// Set in the child: the file whose appearance closes the main window.
const char *const close_when_env = "SPORVISAREN_TEST_PROGRAM_CLOSE_WHEN";
const char *const minimise_env = "SPORVISAREN_TEST_PROGRAM_MINIMISE";

// Null until the program has created its window, which is why the timer asks again at every tick.
MainWindow *main_window()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    return nullptr;
}

void report(const char *line)
{
    // Flushed at once, because output to a pipe is buffered and the parent waits for these lines
    // while the child is still running.
    std::fprintf(stdout, "test: %s\n", line);
    std::fflush(stdout);
}

// Reports what happens to the main window, as the program's header says.
class WindowReporter : public QObject
{
public:
    explicit WindowReporter(MainWindow *window) : QObject(window)
    {
        // Installed before showMinimized(), so that the state change this causes is seen as well.
        window->installEventFilter(this);
        window->showMinimized();
        // Another window takes the activation, as another program would.
        other.setWindowTitle(QStringLiteral("another window"));
        // Otherwise this extra window would count as open and keep the application from quitting
        // when the main window closes.
        other.setAttribute(Qt::WA_QuitOnClose, false);
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QTimer::singleShot(0, this, [] { report("window minimised"); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::WindowStateChange) {
            // The state is a set of flags: a maximised window that is then minimised carries both,
            // so minimised is tested first.
            const Qt::WindowStates state = window->windowState();
            report(state & Qt::WindowMinimized   ? "window state minimised"
                   : state & Qt::WindowMaximized ? "window state maximised"
                                                 : "window state normal");
        } else if (event->type() == QEvent::WindowActivate) {
            report("window activated");
        }
        // Lets the event go on to the window, which behaves as if nobody were watching.
        return false;
    }

private:
    QWidget other;
};

void watch_the_window()
{
    const QString close_now = qEnvironmentVariable(close_when_env);
    const bool minimise = qEnvironmentVariableIsSet(minimise_env);
    auto *timer = new QTimer(qApp);
    // `reporting` lives in the lambda from tick to tick, so only the first tick that finds the
    // window visible creates a reporter. The window owns the reporter and deletes it.
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, close_now, minimise, reporting = false]() mutable {
        MainWindow *window = main_window();
        if (minimise && !reporting && window && window->isVisible()) {
            reporting = true;
            new WindowReporter(window);
        }
        if (!QFile::exists(close_now))
            return;
        // Stopped before closing: if close() runs a nested event loop, another tick would
        // otherwise close the window a second time.
        timer->stop();
        if (window)
            window->close();
    });
    timer->start(20);
}

} // namespace

bool is_program_child()
{
    return qEnvironmentVariableIsSet(close_when_env);
}

int run_program_child(int argc, char **argv)
{
    // Qt calls the routine while the application object is being constructed, so it has to be
    // registered before the program's entry point runs; the timer needs that object as its parent.
    qAddPreRoutine(watch_the_window);
    return run_sporvisaren(argc, argv);
}

ProgramChild::ProgramChild(const QByteArray &settings_file, const QProcessEnvironment &extra, const QString &program,
                           const QStringList &arguments)
    : dir(std::make_shared<QTemporaryDir>())
{
    QDir(dir->path()).mkpath(QStringLiteral("Sporvisaren"));
    QFile file(settings_path());
    if (!file.open(QIODevice::WriteOnly) || file.write(settings_file) != settings_file.size())
        qFatal("cannot write the child's settings file");
    // Flushes the settings to disk before the child starts and reads them.
    file.close();
    _start(extra, program, arguments);
}

ProgramChild::ProgramChild(const ProgramChild &first, const QProcessEnvironment &extra, const QString &program)
    : dir(first.dir)
{
    _start(extra, program);
}

// The marker file has to go before the start, or the new child would close its window as soon as
// it polled.
void ProgramChild::_start(const QProcessEnvironment &extra, const QString &program, const QStringList &arguments)
{
    // Left by a copy closed earlier.
    QFile::remove(dir->filePath(QStringLiteral("close-now")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), dir->path());
    env.insert(QStringLiteral("HOME"), dir->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(close_when_env), dir->filePath(QStringLiteral("close-now")));
    // Inserted last, so `extra` can replace any of the values above.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    const QString executable = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // With arguments `program` is a launcher of the host (unshare), which the
    // arguments tell what to start; a built executable may need the emulator.
    if (arguments.isEmpty())
        start_built_program(child, executable);
    else
        child.start(executable, arguments);
    if (!child.waitForStarted(20000))
        qFatal("cannot start %s as a child process", qPrintable(executable));
}

ProgramChild::~ProgramChild()
{
    // Waits after the kill, so that the child is normally gone before its log files are collected.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(10000);
    }
    // Once, by the last copy on the folder.
    if (dir.use_count() == 1)
        keep_log_files(user_folder());
}

QString ProgramChild::user_folder() const
{
    return dir->filePath(QStringLiteral("Sporvisaren"));
}

QString ProgramChild::settings_path() const
{
    return dir->filePath(QStringLiteral("Sporvisaren/sporvisaren_settings.json"));
}

QByteArray ProgramChild::read_settings() const
{
    QFile file(settings_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QProcess hands out each byte once, so the output is gathered here; the public readers all call
// this first and return everything since the start.
void ProgramChild::_read_output()
{
    output_bytes += child.readAllStandardOutput();
    error_bytes += child.readAllStandardError();
}

QStringList ProgramChild::lines()
{
    _read_output();
    QStringList result = QString::fromUtf8(output_bytes).split(QLatin1Char('\n'));
    // "a\nb" splits into "a" and "b", and "b" is held back until its newline arrives; "a\n" leaves
    // an empty last part. Even empty output splits into one part, so there is always something to
    // remove.
    result.removeLast(); // the unfinished rest
    return result;
}

QByteArray ProgramChild::standard_output()
{
    _read_output();
    return output_bytes;
}

QByteArray ProgramChild::standard_error()
{
    _read_output();
    return error_bytes;
}

bool ProgramChild::wait_for_line(const QString &line, int count, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    // Counts from the start of the output, not from this call: to wait for a second occurrence,
    // pass a count of 2.
    while (lines().count(line) < count) {
        if (deadline.hasExpired() || child.state() == QProcess::NotRunning)
            return false;
        // Runs the event loop, which lets QProcess take in output and notice that the child has
        // ended.
        QTest::qWait(20);
    }
    return true;
}

bool ProgramChild::close(int timeout_ms)
{
    // Opening for writing creates the file, which stays empty; its existence is the whole signal.
    QFile(dir->filePath(QStringLiteral("close-now"))).open(QIODevice::WriteOnly);
    const bool ended = child.waitForFinished(timeout_ms);
    _read_output();
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}
