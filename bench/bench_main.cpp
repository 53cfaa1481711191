// The benchmark suite's entry point: the toolkit on the offscreen platform,
// a private per-user folder, and the machine's description in the results.

#include "bench_support.h"

#include "test_env.h"

#include <QFile>
#include <QSysInfo>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <thread>

namespace {

// Takes the text after the colon on the first matching line, so "model name : X" yields "X"; if
// the file can't be opened or has no such line, the CPU architecture name stands in.
QString cpu_model()
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Files under /proc report a size of zero, so the text is read in one go rather than
        // looped over until atEnd().
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return QSysInfo::currentCpuArchitecture();
}

// Call after the application object exists, since platformName() depends on it, and before the
// benchmarks run, because the context is printed ahead of the results.
void describe_machine()
{
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    const std::pair<const char *, QString> context[] = {
        {"cpu_model", cpu_model()},
        {"hardware_threads", QString::number(std::thread::hardware_concurrency())},
        {"os", QSysInfo::prettyProductName()},
        {"kernel", QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()},
        {"qt", QString::fromLatin1(qVersion())},
        {"libmosquitto", QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision)},
        {"google_benchmark", QStringLiteral(BENCH_BENCHMARK_VERSION)},
        {"compiler", QStringLiteral(BENCH_COMPILER)},
        {"build_type", QStringLiteral(BENCH_BUILD_TYPE)},
        {"qt_platform", QGuiApplication::platformName()},
    };
    for (const auto &[key, value] : context)
        benchmark::AddCustomContext(key, value.toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application is constructed, so this must come first;
    // a value already set by the caller wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so it is destroyed after it.
    const TestUserFolder user;
    BenchApplication app(argc, argv);
    // Strips the flags it recognises from argv; anything left beyond the program name is reported
    // below and ends the run with status 2.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    describe_machine();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
