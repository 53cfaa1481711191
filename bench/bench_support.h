#pragma once

#include "config_document.h"
#include "debug_window.h"
#include "forside_widget.h"
#include "locomotive_picture.h"
#include "row_map.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// The GUI thread's longest single piece of work: every event that the
// toolkit delivers on it is timed from start to end (nested deliveries count
// as part of the outer one).
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override;

    // Starts a new measurement: the longest block so far is forgotten.
    void reset_longest_block() { longest_ns = 0; }
    qint64 longest_block_ns() const { return longest_ns; }
    // Counts a block measured elsewhere, such as the window's construction.
    void note_block(qint64 ns) { longest_ns = std::max(longest_ns, ns); }

    static BenchApplication *instance() { return static_cast<BenchApplication *>(QCoreApplication::instance()); }

private:
    int depth = 0;
    QElapsedTimer block_timer;
    qint64 longest_ns = 0;
};

// ---- Pictures and the project folder

enum class PictureSize { Small, Large };

// The benchmarks' project folder, made once and kept in the build folder
// between runs: Vehicles/ with one vehicle data file and Lokbilder/ with
// `picture_count` distinct pictures of each size, small 400 x 120 PNGs and
// large 4000 x 3000 JPEG photos. Every file is dated an hour back.
QString bench_project();
constexpr int picture_count = 100;
// A photo-like picture: smooth colour fields and some grain, which makes its
// JPEG about as large and as slow to decode as a camera's; `seed` shifts the
// colours.
QImage photo_like_picture(QSize size, int seed);
// The locomotive number and the index path of picture `i` of a size.
QString locomotive_number(PictureSize size, int i);
QString picture_path(PictureSize size, int i);
// The picture index of the project folder, as the settings page builds it.
const ConfigDocument &bench_picture_index();

// Sets the picture cells' cache on (its default bound) or off.
void use_picture_cache(bool on);

// ---- The board

// One decoded message as the feed hands it to the row table.
QString record(const QString &from_station, const QString &from_track, const QString &to_station,
               const QString &to_track, const QString &depart, const QString &locomotive);

// The row table and the station board, connected as the main window
// connects them, with station KH selected and the project's picture index.
// The board is shown, in a window of the program's size.
struct BoardBench
{
    BoardBench();

    ConfigDocument config;
    DebugWidget debug;
    ForsideWidget board;
};

// Runs what the event loop would run after a message: layout, painting,
// and the deletion of the picture cells that the rebuild dropped.
void settle_events();

// ---- Memory

// The resident set now and its peak since the last reset, in bytes (0 where unknown).
qint64 resident_bytes();
qint64 peak_resident_bytes();
// Starts a new peak measurement (Linux: clear_refs); false where this cannot be done.
bool reset_peak_resident();

// ---- Processes

// Runs a program to its end; returns false with its output on failure.
bool run_program(const QString &program, const QStringList &arguments, QString *error, int timeout_ms = 120000);
