#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Executables of this build (a test, the program, the simulator) as child
// processes. A cross build whose tests run under an emulator (qemu-user)
// names it in SPORVISAREN_TEST_EMULATOR: the kernel cannot start such an
// executable itself, so the emulator starts it, as its first argument.

// The command that starts `program`: the emulator and `program`, or `program`.
QStringList built_program_command(const QString &program);

// Starts `program` with `arguments` in `process` by that command.
void start_built_program(QProcess &process, const QString &program, const QStringList &arguments = QStringList());
