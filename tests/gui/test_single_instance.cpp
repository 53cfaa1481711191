// One program per user folder: the lock and its take-over (in this process),
// the request to bring the window forward, and the program itself started
// twice (child processes on one folder).
#include "built_program.h"
#include "program_child.h"
#include "single_instance.h"
#include "unprivileged.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// claim() hands this back as its message, and ended_forwarded() expects it as the only line a
// later start prints.
const QString forwarded_line = QStringLiteral("Sporvisaren kører allerede; vinduet er hentet frem");
const QByteArray settings_file = R"({
  "stationer": [{"StationKort": "KH", "StationLang": "København H"}],
  "mqtt": {"host": ""}
})";
// Short enough for a test that waits it out, long enough for a slow machine.
constexpr int short_patience_ms = 1500;

// A file that cannot be opened gives the same empty result as an empty one, which lets callers
// poll for a file that does not exist yet.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content; a failed or short write ends the program, so no test goes on with a
// half-made lock file.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The first line holds the process number. A missing, empty or garbled file gives 0, so the result
// can be polled before the lock is written.
qint64 pid_in_lock_file(const QString &path)
{
    return read_file(path).split('\n').value(0).toLongLong();
}

// The lines of a lock file as this platform's QLockFile writes them for this
// process: pid, program name, host name, host id, boot id.
QList<QByteArray> own_lock_lines()
{
    QTemporaryDir dir;
    QLockFile lock(dir.filePath(QStringLiteral("own.lock")));
    // A patience of 0 tries once without waiting; nobody else can hold a lock in a new temporary
    // folder.
    if (!lock.tryLock(0))
        qFatal("cannot take a lock of its own");
    // Read while the lock is still held, since QLockFile removes its file when it is released.
    QList<QByteArray> lines = read_file(dir.filePath(QStringLiteral("own.lock"))).split('\n');
    while (lines.size() < 5)
        lines.append(QByteArray());
    return lines.mid(0, 5);
}

// Puts back the line end after the last line too, so five lines give five line ends.
QByteArray lock_text(const QList<QByteArray> &lines)
{
    return lines.join('\n') + '\n';
}

// A process number that was in use and is not any more.
qint64 pid_of_ended_process()
{
    // Runs the simulator with "help" and waits for its end.
    QProcess process;
    start_built_program(process, qEnvironmentVariable("SPORVISAREN_SIM_BINARY"), {QStringLiteral("help")});
    if (!process.waitForStarted(20000))
        qFatal("cannot start the simulator");
    // Read while the process is known to QProcess as running; after the end processId() gives 0.
    const qint64 pid = process.processId();
    // Waiting also collects the ended child on Unix; until then its number would still count as an
    // existing process.
    process.waitForFinished(20000);
    return pid;
}

// What a later start may change in the folder: nothing.
QStringList folder_state(const QString &folder)
{
    // One entry per file with name, size and time of change in milliseconds, sorted by name so two
    // lists can be compared directly. Hidden files count too, and a rewrite with equal content
    // shows through its time.
    QStringList state;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (info.fileName().startsWith(QStringLiteral("sporvisaren.log")))
            continue; // the first program's own, which it may write meanwhile
        state << QStringLiteral("%1 %2 %3")
                     .arg(info.fileName())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    return state;
}

// True only when the program ended normally with code 0 and printed the one line. A program that
// fell back to running by itself fails here after 30 seconds.
bool ended_forwarded(ProgramChild &program)
{
    // waitForFinished is false for a process that has ended already.
    if (program.process().state() != QProcess::NotRunning && !program.process().waitForFinished(30000))
        return false;
    return program.process().exitStatus() == QProcess::NormalExit && program.process().exitCode() == 0 &&
           program.lines() == QStringList{forwarded_line};
}

// Children started with this are awaited at "test: window minimised", so that a later "window
// state normal" shows that another start brought the window back.
QProcessEnvironment minimising()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("SPORVISAREN_TEST_PROGRAM_MINIMISE"), QStringLiteral("1"));
    return env;
}

} // namespace

// The tests share no members. Those that claim a lock or listen work in a new folder, and since
// the server name follows the folder, one test's server does not get another's requests.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    // ---- The lock, in this process.

    void lock_of_a_dead_holder_is_taken_over_data()
    {
        QTest::addColumn<QByteArray>("lock_file");
        // Unchanged, these lines describe a live holder: this very process. The next three rows
        // spoil one line each, so that line alone must make the lock count as dead.
        QList<QByteArray> lines = own_lock_lines();

        QList<QByteArray> ended = lines;
        ended[0] = QByteArray::number(pid_of_ended_process());
        QTest::newRow("its process has ended (killed, power cut)") << lock_text(ended);

        QList<QByteArray> other_program = lines;
        // The process number stays that of this running test, but the recorded name is not this
        // program's, as when a number has been given out again.
        other_program[1] = "sporvisaren";
        QTest::newRow("its process number now belongs to another program") << lock_text(other_program);

        QList<QByteArray> earlier_boot = lines;
        // Number and name still fit; only the boot id tells that the holder belongs to an earlier
        // run of the machine.
        earlier_boot[4] = "an-earlier-boot";
        QTest::newRow("written before the machine was started again") << lock_text(earlier_boot);

        // The last two rows have no readable process number at all.
        QTest::newRow("empty (cut off while it was written)") << QByteArray();
        QTest::newRow("not a lock file") << QByteArray("not a lock file\n");
    }

    // Puts the prepared file where the lock goes and claims it: the start must count as alone,
    // without a message, and the file must then name this process.
    void lock_of_a_dead_holder_is_taken_over()
    {
        QFETCH(QByteArray, lock_file);
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        // Written after the instance is made, because the instance supplies the path, and before
        // claim() looks at it.
        write_file(instance.lock_file_path(), lock_file);

        QString message;
        QCOMPARE(instance.claim(&message), SingleInstance::Start::Alone);
        QCOMPARE(message, QString());
        // Rows that kept the number line had this value from the start; there the result of
        // claim() is what shows the take-over.
        QCOMPARE(pid_in_lock_file(instance.lock_file_path()), QCoreApplication::applicationPid());
    }

    // The lock is held but no server listens, so claim() must give up with NoAnswer when its
    // patience runs out, and leave the lock alone.
    void lock_of_a_live_holder_is_kept()
    {
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        // A holder that lives, is this program and does not answer.
        QLockFile holder(instance.lock_file_path());
        // A second QLockFile in the same process serves as holder: its number is alive and its
        // program name fits, so it cannot pass for a dead one.
        QVERIFY(holder.tryLock(0));
        const QByteArray before = read_file(instance.lock_file_path());

        QString message;
        QCOMPARE(instance.claim(&message, short_patience_ms), SingleInstance::Start::NoAnswer);
        // The message must name the holder's process number and, below, the lock file, so the user
        // can find what stands in the way.
        QVERIFY2(message.startsWith(
                     QStringLiteral("Sporvisaren kører allerede (proces %1").arg(QCoreApplication::applicationPid())),
                 qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(instance.lock_file_path())), qPrintable(message));
        QCOMPARE(read_file(instance.lock_file_path()), before);
    }

    void lock_that_cannot_be_taken_data()
    {
        // The test reads the blocker's text: the start "read-only folder" takes away write access,
        // the end "stale lock" first leaves a dead holder's file, and "folder" puts a directory at
        // the lock's path.
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only folder")
            << QStringLiteral("read-only folder") << QStringLiteral("ingen skriveadgang til mappen");
        QTest::newRow("read-only folder with a dead holder's lock")
            << QStringLiteral("read-only folder, stale lock") << QStringLiteral("ingen skriveadgang til mappen");
        QTest::newRow("a folder where the lock file goes")
            << QStringLiteral("folder") << QStringLiteral("låsefilen kan hverken læses eller fjernes");
    }

    // When the lock can be neither taken nor found held, claim() must answer Unguarded: the
    // program may run, with a message that warns against a second start.
    void lock_that_cannot_be_taken()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, reason);
        // Permission bits do not bind root, so these rows mean something only for another user.
        if (blocker.startsWith(QLatin1String("read-only folder")) && rerun_unprivileged_if_root())
            return;
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Sporvisaren"));
        QVERIFY(QDir().mkpath(folder));
        SingleInstance instance(folder);
        if (blocker == QLatin1String("folder")) {
            // A directory at this path can be neither read as a lock file nor removed as one.
            QVERIFY(QDir().mkpath(instance.lock_file_path()));
        } else {
            if (blocker.endsWith(QLatin1String("stale lock"))) {
                QList<QByteArray> stale = own_lock_lines();
                // This process's number under another program's name is a dead holder, made
                // without starting a process. It must be written before the folder is closed for
                // writing.
                stale[1] = "sporvisaren";
                write_file(instance.lock_file_path(), lock_text(stale));
            }
            // Reading and entering stay allowed, so an old lock can be read but neither removed
            // nor replaced.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            // Tries a real write, as some systems accept the permission change without enforcing
            // it. Write access is restored before QSKIP, which returns from the function at once.
            if (QFile(QDir(folder).filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly)) {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("a folder's permissions do not bind here");
            }
        }

        QString message;
        QCOMPARE(instance.claim(&message, short_patience_ms), SingleInstance::Start::Unguarded);
        QCOMPARE(message, QStringLiteral("Kan ikke låse %1: %2; start ikke Sporvisaren igen, mens dette program kører")
                              .arg(QDir::toNativeSeparators(instance.lock_file_path()), reason));
        // Gives write access back so that QTemporaryDir can remove the folder.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void server_name_follows_the_folder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/Sporvisaren"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b/Sporvisaren"))));
        const QString name = SingleInstance(dir.filePath(QStringLiteral("a/Sporvisaren"))).server_name();
        // Another spelling of the same folder must lead to the same server, or a later start would
        // not find the first. Equal last names in different folders must not, as the next check
        // shows.
        QCOMPARE(SingleInstance(dir.filePath(QStringLiteral("a/../a/./Sporvisaren"))).server_name(), name);
        QVERIFY(SingleInstance(dir.filePath(QStringLiteral("b/Sporvisaren"))).server_name() != name);
#ifndef _WIN32
        // In the user's own runtime folder (scripts/test makes one), not in the shared /tmp.
        const QFileInfo runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        // Any right for group or others rules the runtime folder out: mode 0700 passes, 0750 does
        // not. In the latter case the name must have no slash, and QLocalServer chooses the place
        // itself.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        if (runtime.isDir() && runtime.ownerId() == ::getuid() && !(runtime.permissions() & others))
            QCOMPARE(QFileInfo(name).absolutePath(), runtime.absoluteFilePath());
        else
            QVERIFY(!name.contains(QLatin1Char('/')));
#endif
    }

    // ---- The request, in this process.

    // The first program listens only once its window is there; until then a
    // later start asks again.
    void request_waits_for_a_first_that_is_still_starting()
    {
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        // Holds the lock from the beginning, so claim() sees a live first program that does not
        // listen yet.
        QLockFile holder(instance.lock_file_path());
        QVERIFY(holder.tryLock(0));

        // The first program's server, on a thread of its own: this one waits in claim().
        QThread first;
        // Made without a parent, because an object with a parent cannot be moved to another
        // thread. It is deleted through deleteLater when its thread finishes.
        auto *server = new ForwardServer;
        server->moveToThread(&first);
        connect(&first, &QThread::finished, server, &QObject::deleteLater);
        QSignalSpy requests(server, &ForwardServer::forward_requested);
        bool listening = false;
        const QString name = instance.server_name();
        first.start();
        // With the server as context the call runs in the server's thread, 800 ms later, so the
        // first requests of claim() find nobody listening.
        QTimer::singleShot(800, server, [server, name, &listening] { listening = server->listen(name, nullptr); });

        QString message;
        const SingleInstance::Start start = instance.claim(&message);
        // Only after wait() has returned are listening and the spy's count read, so the two
        // threads never touch them at the same time.
        first.quit();
        QVERIFY(first.wait(10000));
        QVERIFY(listening);
        QCOMPARE(start, SingleInstance::Start::Forwarded);
        QCOMPARE(message, forwarded_line);
        QCOMPARE(requests.count(), 1);
    }

    void server_ignores_what_is_not_a_request_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("another line") << QByteArray("raise\n");
        // Without a line end the request never becomes complete; the server must end the
        // connection all the same.
        QTest::newRow("a long text without a line end") << QByteArray(100000, 'x');
        QTest::newRow("nothing") << QByteArray();
    }

    // Sends something other than a request and expects a closed connection with no reply and no
    // signal, then checks that a proper request on the same server still works.
    void server_ignores_what_is_not_a_request()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir folder;
        const QString name = SingleInstance(folder.path()).server_name();
        ForwardServer server;
        QSignalSpy requests(&server, &ForwardServer::forward_requested);
        QString error;
        QVERIFY2(server.listen(name, &error), qPrintable(error));

        QLocalSocket peer;
        peer.connectToServer(name);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(text);
        // The server ends the connection, at the latest when the peer has said nothing for a while.
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(requests.count(), 0);

        // And answers the next request.
        QLocalSocket asker;
        asker.connectToServer(name);
        QVERIFY(asker.waitForConnected(5000));
        asker.write("forward\n");
        QByteArray reply;
        // The reply may come in pieces, so each try appends what has arrived. Once "ok" and its
        // line end are there, further tries add nothing.
        QTRY_VERIFY_WITH_TIMEOUT((reply += asker.readAll()) == "ok\n", 10000);
        QCOMPARE(requests.count(), 1);
    }

    // ---- The program, started twice on one folder.

    void second_start_brings_the_first_forward()
    {
        ProgramChild first(settings_file, minimising());
        QVERIFY2(first.wait_for_line(QStringLiteral("test: window minimised")), first.standard_error().constData());
        // Taken once the window is minimised and before the second start, so later differences
        // would come from that start.
        const QStringList before = folder_state(first.user_folder());
        const QByteArray settings = first.read_settings();
        // The first may have reported these states while it opened. With one such line already
        // there, the wait below is for the second.
        const int normal = first.lines().count(QStringLiteral("test: window state normal"));
        const int activated = first.lines().count(QStringLiteral("test: window activated"));

        // Built from the first child, so it runs on the same user folder.
        ProgramChild second(first, QProcessEnvironment());
        QVERIFY2(ended_forwarded(second), (second.standard_output() + second.standard_error()).constData());

        QVERIFY(first.wait_for_line(QStringLiteral("test: window state normal"), normal + 1));
        QVERIFY(first.wait_for_line(QStringLiteral("test: window activated"), activated + 1));
        QCOMPARE(first.process().state(), QProcess::Running);
        // The later start wrote nothing: no file, no line in the first's log.
        QCOMPARE(folder_state(first.user_folder()), before);
        QCOMPARE(first.read_settings(), settings);
        const QByteArray log = read_file(QDir(first.user_folder()).filePath(QStringLiteral("sporvisaren.log")));
        QVERIFY(!log.contains("kører allerede"));

        QVERIFY(first.close());
        // An orderly end removes the lock; the next test shows what a kill leaves.
        QVERIFY(!QFile::exists(QDir(first.user_folder()).filePath(QStringLiteral("sporvisaren.lock"))));
    }

    void killed_first_leaves_no_block()
    {
        ProgramChild killed(settings_file);
        const QString lock = QDir(killed.user_folder()).filePath(QStringLiteral("sporvisaren.lock"));
        // Killing before the child has written its own number would leave no lock to take over.
        QTRY_COMPARE_WITH_TIMEOUT(pid_in_lock_file(lock), killed.process().processId(), 30000);
        killed.process().kill();
        QVERIFY(killed.process().waitForFinished(30000));
        // Confirms the premise: a killed process has no chance to remove its lock.
        QVERIFY(QFile::exists(lock));

        ProgramChild next(killed, minimising());
        QVERIFY2(next.wait_for_line(QStringLiteral("test: window minimised")), next.standard_error().constData());
        // The lock must now name the new program, not the killed one.
        QCOMPARE(pid_in_lock_file(lock), next.process().processId());
        // It answers later starts, though the killed one's socket may be left.
        const int normal = next.lines().count(QStringLiteral("test: window state normal"));
        ProgramChild later(killed, QProcessEnvironment());
        QVERIFY2(ended_forwarded(later), (later.standard_output() + later.standard_error()).constData());
        QVERIFY(next.wait_for_line(QStringLiteral("test: window state normal"), normal + 1));
        QVERIFY(next.close());
    }

    // Either start may win the lock, so the test first finds out which one ended and asks the same
    // of both outcomes.
    void two_starts_at_once_give_one_program()
    {
        ProgramChild a(settings_file);
        // Started without waiting for the first, so the two compete for the lock.
        ProgramChild b(a, QProcessEnvironment());
        QTRY_VERIFY_WITH_TIMEOUT(
            a.process().state() == QProcess::NotRunning || b.process().state() == QProcess::NotRunning, 30000);
        ProgramChild &ended = a.process().state() == QProcess::NotRunning ? a : b;
        // Compares addresses to pick the other child.
        ProgramChild &running = &ended == &a ? b : a;
        // The loser must have reached the winner, even if that one was still opening its window;
        // giving up without an answer would fail here.
        QVERIFY2(ended_forwarded(ended), (ended.standard_output() + ended.standard_error()).constData());
        QCOMPARE(running.process().state(), QProcess::Running);
        QVERIFY(running.close());
    }
};

// A child process runs the program instead of the tests. This is decided before QApplication is
// made, since Qt allows one application object per process.
int main(int argc, char **argv)
{
    if (is_program_child())
        return run_program_child(argc, argv);
    QApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
