/*
 * Puts the emulator, when the environment names one, in front of the program, then splits that
 * command into the executable and argument list QProcess takes.
 */
#include "built_program.h"

QStringList built_program_command(const QString &program)
{
    const QString emulator = qEnvironmentVariable("SPORVISAREN_TEST_EMULATOR");
    if (emulator.isEmpty())
        return {program};
    return {emulator, program};
}

void start_built_program(QProcess &process, const QString &program, const QStringList &arguments)
{
    QStringList command = built_program_command(program);
    const QString executable = command.takeFirst();
    process.start(executable, command + arguments);
}
