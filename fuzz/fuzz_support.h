#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Shared set-up of the fuzz targets: the toolkit on the offscreen platform,
// a private scratch folder, and a failed check that stops the run as a crash.

// Starts a QApplication on the offscreen platform, once per process. It is
// deliberately never destroyed: libFuzzer ends the process with exit(), and
// a QApplication destroyed in an exit handler crashes once Qt's own globals
// are gone. So a widget that a target keeps between inputs is never
// destroyed either.
inline void start_offscreen_application()
{
    static int argc = 1;
    static char name[] = "sporvisaren-fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(argc, argv);
}

// Handles what the widgets of one input left for the event loop, which a
// fuzz target does not run: exposure and painting of shown windows, and
// deferred deletions.
inline void settle_events()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A folder of this process that lives until the process ends.
inline const QTemporaryDir &scratch_folder()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

inline QByteArray fuzz_bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// Writes the input as a file, whole, or stops the run.
inline void write_fuzz_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// A property that must hold for every input; a failure is a finding.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            qCritical("check failed: %s (%s:%d)", #condition, __FILE__, __LINE__);                                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
