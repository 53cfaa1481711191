/*
 * Repeats the running test function and data row in a child process that has given up root, then
 * makes the child's result the result of the calling test. Except on Windows, the steps are: check
 * the effective uid, look up the account, make a scratch folder tree owned by it, copy the
 * executable there, run the copy with an environment of its own, and judge its merged output and
 * exit state. The scratch folder has to outlive the child and the handing on of its logs. On
 * Windows the function just answers false.
 */
#include "unprivileged.h"

#ifdef _WIN32

bool rerun_unprivileged_if_root()
{
    return false;
}

#else

#include "built_program.h"
#include "kept_logs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

struct Account
{
    uid_t uid;
    gid_t gid;
};

// Looked up before the fork: getpwnam is not safe between fork and exec.
Account nobody()
{
    if (const passwd *entry = getpwnam("nobody"))
        return {entry->pw_uid, entry->pw_gid};
    // Used when the user database has no such entry. The calls that take these ids work on plain
    // numbers, so no entry is needed.
    return {65534, 65534};
}

// Drops to `account` in the forked child, before the exec. A child that
// cannot drop ends at once: it never runs the test as root.
class UnprivilegedProcess final : public QProcess
{
public:
    explicit UnprivilegedProcess(Account account) : account(account) {}

protected:
    // Runs in the child between fork and exec, so it keeps to plain system calls and a static
    // message.
    void setupChildProcess() override
    {
        // The order matters: the supplementary groups and the gid can be changed only while the
        // process is still root, so the uid goes last. The closing setuid(0) has to fail, which
        // shows that there is no way back to root.
        if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0 ||
            geteuid() != account.uid || getegid() != account.gid || setuid(0) == 0) {
            static const char message[] = "cannot drop to the unprivileged user\n";
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
            // _exit leaves out the exit handlers and stdio buffers inherited from the parent; a
            // code other than 0 makes the run count as not passed.
            _exit(127);
        }
#ifdef __linux__
        // The change of user cleared it: a test killed for its time takes the child along.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    }

private:
    Account account;
};

// mkpath also accepts a folder that exists, so the scratch folder itself can pass through here.
// The chmod sets the exact mode, whatever the umask took away.
bool make_folder_for(const QString &path, Account account, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return QDir().mkpath(path) && chown(name.constData(), account.uid, account.gid) == 0 &&
           chmod(name.constData(), mode) == 0;
}

void forward(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    // Flushed so that the child's output comes before what this process prints next.
    std::fflush(stdout);
}

} // namespace

bool rerun_unprivileged_if_root()
{
    if (geteuid() != 0)
        return false;
    const Account account = nobody();
    QTemporaryDir scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    const QString tmp = scratch.filePath(QStringLiteral("tmp"));
    const QString runtime = scratch.filePath(QStringLiteral("runtime"));
    const QString logs = scratch.filePath(QStringLiteral("logs"));
    // The scratch folder is handed over as well: with mode 0700 it would otherwise shut the
    // account out of everything below it.
    if (!scratch.isValid() || !make_folder_for(scratch.path(), account, 0700) ||
        !make_folder_for(home, account, 0700) || !make_folder_for(tmp, account, 0700) ||
        !make_folder_for(runtime, account, 0700) || !make_folder_for(logs, account, 0700)) {
        QTest::qFail(
            qPrintable(QStringLiteral("cannot make a folder for uid %1 in %2").arg(account.uid).arg(QDir::tempPath())),
            __FILE__, __LINE__);
        // qFail records the failure but does not leave the function; true makes the caller return
        // instead of going on as root.
        return true;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // XDG values inherited from root would win over the new HOME, so they are set outright.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("APPDATA"), home + QStringLiteral("/appdata"));
    // Root's session bus would refuse the child anyway.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const bool keeping_logs = environment.contains(QStringLiteral("SPORVISAREN_KEEP_LOGS_DIR"));
    if (keeping_logs)
        environment.insert(QStringLiteral("SPORVISAREN_KEEP_LOGS_DIR"), logs);

    // QTest runs one row when given `function:tag`.
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *tag = QTest::currentDataTag();
    const QString row = tag ? QString::fromLocal8Bit(tag) : QString();
    const QString selected = tag ? function + QLatin1Char(':') + row : function;

    // A copy of the test in the child's own folder: the build folder may lie
    // below one that the unprivileged user cannot enter (/root, say).
    const QString program = scratch.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // The copy still belongs to root, so the permissions for others are what let the child read
    // and run it.
    if (!QFile::copy(QCoreApplication::applicationFilePath(), program) ||
        !QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot copy the test to %1").arg(program)), __FILE__, __LINE__);
        return true;
    }

    UnprivilegedProcess child(account);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(scratch.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    start_built_program(child, program, {selected});
    const bool finished = child.waitForStarted(-1) && child.waitForFinished(5 * 60 * 1000);
    if (!finished) {
        // Also reached when the child never started; then there is nothing to kill or wait for.
        child.kill();
        child.waitForFinished(-1);
    }
    const QByteArray output = child.readAll();
    forward(QStringLiteral("--- %1 as uid %2:\n").arg(selected).arg(account.uid).toLocal8Bit() + output +
            QByteArrayLiteral("--- end\n"));

    // Passed means QTest said so for this very row, not only an exit code of 0.
    const QByteArray passed_line = (QStringLiteral("::%1(%2)").arg(function, row)).toLocal8Bit();
    bool passed = false;
    for (const QByteArray &line : output.split('\n'))
        passed = passed || (line.startsWith("PASS   : ") && line.trimmed().endsWith(passed_line));
    passed = passed && finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;

    // Done before the result is acted on, so a failed child's logs are kept too.
    if (keeping_logs) {
        for (const QFileInfo &kept : QDir(logs).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            keep_log_files(kept.filePath());
    }
    if (!passed) {
        const QString status = !finished ? QStringLiteral("did not finish: %1").arg(child.errorString())
                               : child.exitStatus() != QProcess::NormalExit
                                   ? QStringLiteral("crashed")
                                   : QStringLiteral("ended with %1").arg(child.exitCode());
        // The last three texts are filled in by one arg call, so a percent sign in the child's
        // output is not taken for a place marker.
        QTest::qFail(qPrintable(QStringLiteral("run again as uid %1, %2 %3:\n%4")
                                    .arg(account.uid)
                                    .arg(selected, status, QString::fromLocal8Bit(output))),
                     __FILE__, __LINE__);
    }
    return true;
}

#endif
