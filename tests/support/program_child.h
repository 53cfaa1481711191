#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The program itself as a child process of a test, with a user folder of its
// own: by default the test executable starts itself again with an environment
// variable that makes its main() run the program's entry point
// (run_sporvisaren) instead of the tests. Unlike the built program binary,
// which a test may start instead, such a child can be asked to close its main
// window the way the user does, so that everything the program does on
// closing (the layout save) happens for real.
//
// A test executable that uses it starts its main() with
//     if (is_program_child())
//         return run_program_child(argc, argv);
//
// With SPORVISAREN_TEST_PROGRAM_MINIMISE set in its environment, the child
// minimises its main window once it is shown, activates a window of its own
// beside it (as another program would be), and then reports on standard
// output what happens to the main window: "test: window minimised" once
// done, "test: window state <minimised|normal|maximised>" at each change of
// its state and "test: window activated" when it becomes the active window.

bool is_program_child();
int run_program_child(int argc, char **argv);

class ProgramChild
{
public:
    // Writes `settings_file` as the child's settings file and starts it;
    // `extra` is added to this process's environment. `program` is the
    // executable to start: this test executable unless another is named,
    // with `arguments` (a program that starts the program, such as unshare).
    explicit ProgramChild(const QByteArray &settings_file, const QProcessEnvironment &extra = QProcessEnvironment(),
                          const QString &program = QString(), const QStringList &arguments = QStringList());
    // Starts another copy on `first`'s user folder, which it leaves as it is.
    ProgramChild(const ProgramChild &first, const QProcessEnvironment &extra, const QString &program = QString());
    ~ProgramChild();

    ProgramChild(const ProgramChild &) = delete;
    ProgramChild &operator=(const ProgramChild &) = delete;

    // The per-user folder (APP_DIR of the child).
    QString user_folder() const;
    QString settings_path() const;
    QByteArray read_settings() const;
    QProcess &process() { return child; }

    // Complete lines written to standard output so far.
    QStringList lines();
    // Everything written to each stream so far.
    QByteArray standard_output();
    QByteArray standard_error();
    // Waits until `line` has been written `count` times; false if the child ended first.
    bool wait_for_line(const QString &line, int count = 1, int timeout_ms = 30000);

    // Closes the main window and waits for the process to end; true when it
    // ended by itself with exit status 0. Only a child that is this test
    // executable can be closed so.
    bool close(int timeout_ms = 30000);

private:
    void _start(const QProcessEnvironment &extra, const QString &program, const QStringList &arguments = QStringList());
    void _read_output();

    // Shared by the copies started on one folder.
    std::shared_ptr<QTemporaryDir> dir;
    QProcess child;
    QByteArray output_bytes;
    QByteArray error_bytes;
};
