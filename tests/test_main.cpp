/*
 * Checks how the program starts, first as a window built in this process, then as the real
 * executable. The window case looks at the title, size, tabs and absent menu and status bars. The
 * other case needs a child process, because it judges the exit status and the error output.
 */
#include "main.h"
#include "test_env.h"

#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void window_without_settings_file()
    {
        // Made before the window, so the folders are redirected when the window is built and stay
        // until it is gone.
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
        QVERIFY(!window.findChild<QMenuBar *>());
        QVERIFY(!window.findChild<QStatusBar *>());
    }

    void folder_that_cannot_be_made_stops_the_program()
    {
        QTemporaryDir dir;
        // No folder can be made below a plain file, whatever rights the user has.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), blocker.fileName());
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("SPORVISAREN_BINARY"), QStringList());
        QVERIFY(program.waitForFinished(30000));
        // Asked for besides the non-zero code, so that a crash does not pass as a refusal.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(err.contains("Kan ikke oprette mappen"), err.constData());
    }
};

QTEST_MAIN(TestMain)
#include "test_main.moc"
