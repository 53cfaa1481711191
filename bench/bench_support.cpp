/*
 * Gives the benchmarks their surroundings: a project folder of generated pictures, a row table
 * wired to a station board, timing of GUI work, memory readings from /proc and a way to run other
 * programs. The pictures are made on first use by make_project, and bench_project remembers the
 * folder for the rest of the process; picture paths, the index and the board all depend on it. A
 * BoardBench shows widgets, so a QApplication must exist before one is built.
 */
#include "bench_support.h"

#include "main.h"
#include "project_fixture.h"
#include "settings_window.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

bool BenchApplication::notify(QObject *receiver, QEvent *event)
{
    // Other threads deliver events through here too. The depth and the timer have no lock, so only
    // the application's own thread may touch them.
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // Only the outermost delivery starts the timer. A nested one would restart it and hide the
    // time already spent: 8 ms with 5 ms nested inside counts as 8.
    if (depth++ == 0)
        block_timer.start();
    const bool result = QApplication::notify(receiver, event);
    if (--depth == 0)
        longest_ns = std::max(longest_ns, block_timer.nsecsElapsed());
    return result;
}

namespace {

constexpr QSize small_size(400, 120);
constexpr QSize large_size(4000, 3000);
// Bumped whenever the generated pictures change, so that old ones are made again.
const char data_version[] = "pictures-v1";

const QString project_folder = QStringLiteral(BENCH_DATA_DIR "/project");

// Pads the number to three digits, so 7 gives "small_007.png". The suffix has to agree with the
// format that make_project passes to save.
QString picture_name(PictureSize size, int i)
{
    return size == PictureSize::Small ? QStringLiteral("small_%1.png").arg(i, 3, 10, QLatin1Char('0'))
                                      : QStringLiteral("large_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
}

// A cheap hash for noise that differs from picture to picture.
quint32 mix(quint32 x)
{
    // Shifts with xor and multiplications by odd numbers can both be undone, so different inputs
    // give different results. The overflow is wanted and well defined for unsigned values.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A drawn locomotive on a transparent background, as Windigipet ships them.
QImage small_picture(int i)
{
    QImage image(small_size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be filled before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // 47 and 360 share no factor, so the hundred pictures all get different hues; number 8 gives
    // 376 % 360 = 16.
    painter.setBrush(QColor::fromHsv((i * 47) % 360, 200, 200));
    painter.drawRoundedRect(QRectF(10, 20, 380, 70), 12, 12);
    painter.setBrush(Qt::black);
    for (int wheel = 0; wheel < 6; ++wheel)
        painter.drawEllipse(QPointF(40 + wheel * 64, 100), 14, 14);
    painter.drawText(QRectF(20, 30, 360, 50), Qt::AlignCenter, locomotive_number(PictureSize::Small, i));
    return image;
}

void set_an_hour_old(const QString &path)
{
    // ReadWrite keeps the contents, where WriteOnly would empty the file. The date must be set
    // after the last write, which would renew it.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime))
        qFatal("cannot date %s", qPrintable(path));
}

void save(const QImage &image, const QString &path, const char *format, int quality)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
    set_an_hour_old(path);
}

// The marker file is written last, once all workers are done. An interrupted run therefore leaves
// none, and the next run makes the pictures again.
QString make_project()
{
    ProjectFixture project(project_folder);
    const QString marker = project_folder + QLatin1Char('/') + QLatin1String(data_version);
    if (QFileInfo::exists(marker))
        return project.path();

    std::fprintf(stderr, "Making the benchmark pictures in %s (once)...\n", qPrintable(project_folder));
    QByteArrayList lines;
    for (int i = 0; i < picture_count; ++i) {
        lines << ProjectFixture::vehicle_line(locomotive_number(PictureSize::Small, i),
                                              picture_name(PictureSize::Small, i));
        lines << ProjectFixture::vehicle_line(locomotive_number(PictureSize::Large, i),
                                              picture_name(PictureSize::Large, i));
    }
    set_an_hour_old(project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_bench.DAT"), lines));

    // Workers draw picture numbers from this shared counter, so each number goes to exactly one
    // thread and fast threads take more of them.
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the count is unknown; one worker is then used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < picture_count; i = next++) {
                save(small_picture(i), project.picture_index_path(picture_name(PictureSize::Small, i)), "png", -1);
                save(photo_like_picture(large_size, i), project.picture_index_path(picture_name(PictureSize::Large, i)),
                     "jpeg", 90);
            }
        });
    }
    // The workers hold references to locals of this function, so they must end before it returns.
    for (std::thread &worker : workers)
        worker.join();
    QFile done(marker);
    if (!done.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(marker));
    return project.path();
}

} // namespace

QImage photo_like_picture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Multiplying the pixel's index spreads neighbours apart, and the seed changes the
            // grain from picture to picture.
            const quint32 noise = mix(static_cast<quint32>(y * w + x) * 2654435761U + static_cast<quint32>(seed));
            const int grain = static_cast<int>(noise % 25) - 12;
            // A ramp across the width, shifted by the seed and wrapped at 256: with seed 1 it
            // starts at 37 and, at x = 3999 of 4000, has reached (254 + 37) % 256 = 35.
            const int r = (x * 255 / w + seed * 37) % 256;
            const int g = (y * 255 / h + seed * 53) % 256;
            const int b = ((x + y) * 255 / (w + h) + seed * 11) % 256;
            // Without the bounds a channel would wrap, as qRgb keeps only the low eight bits: 250
            // + 12 would become 6 instead of 255.
            line[x] = qRgb(qBound(0, r + grain, 255), qBound(0, g + grain, 255), qBound(0, b + grain, 255));
        }
    }
    return image;
}

QString bench_project()
{
    // Made by the first caller, who also pays for drawing the pictures if they are missing; a
    // benchmark should trigger it before its timing starts.
    static const QString folder = make_project();
    return folder;
}

QString locomotive_number(PictureSize size, int i)
{
    return (size == PictureSize::Small ? QStringLiteral("S %1") : QStringLiteral("L %1")).arg(i);
}

QString picture_path(PictureSize size, int i)
{
    return bench_project() + QStringLiteral("/Lokbilder/") + picture_name(size, i);
}

const ConfigDocument &bench_picture_index()
{
    static const ConfigDocument index = build_lokomotiv_billeder_map(bench_project());
    return index;
}

void use_picture_cache(bool on)
{
    clear_picture_cache();
    set_picture_cache_limit(on ? default_picture_cache_bytes : 0);
}

QString record(const QString &from_station, const QString &from_track, const QString &to_station,
               const QString &to_track, const QString &depart, const QString &locomotive)
{
    TrainRow row;
    row[FromStation] = from_station;
    row[FromTrack] = from_track;
    row[ToStation] = to_station;
    row[ToTrack] = to_track;
    row[Depart] = depart;
    // There is no parameter for the arrival, which repeats the departure.
    row[Arrive] = depart;
    row[LokBR] = locomotive;
    return handoff_record(row);
}

namespace {

ConfigDocument board_config()
{
    ConfigDocument config = ConfigDocument::object();
    config["stationer"] = ConfigDocument::array({ConfigDocument{{"StationKort", "KH"}, {"StationLang", "København H"}},
                                                 ConfigDocument{{"StationKort", "RO"}, {"StationLang", "Roskilde"}}});
    config["lokomotiv_billeder"] = bench_picture_index();
    return config;
}

} // namespace

// The members are built in the order of their declaration, so config is ready for the two widgets
// and debug exists before board gets its address.
BoardBench::BoardBench() : config(board_config()), debug(config), board(config, &debug)
{
    QObject::connect(&debug, &DebugWidget::rowDataUpdated, &board, &ForsideWidget::update_from_debug);
    board.resize(1400, 900);
    board.show();
    // Runs the first layout and painting here, so that they do not fall into the first
    // measurement.
    settle_events();
}

void settle_events()
{
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletions waiting when no event loop is running, so dropped
    // widgets would pile up between iterations.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

qint64 status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // The colon makes the whole field name match. From "VmRSS:   2048 kB" the rest is trimmed and
    // its first word, 2048, is returned.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

qint64 resident_bytes()
{
    return status_kib("VmRSS") * 1024;
}

qint64 peak_resident_bytes()
{
    return status_kib("VmHWM") * 1024;
}

bool reset_peak_resident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs makes Linux set VmHWM back to the current resident size.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool run_program(const QString &program, const QStringList &arguments, QString *error, int timeout_ms)
{
    QProcess process;
    // Joins the program's error output to its normal output, so the message built on failure
    // contains both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that could not start or ran past the timeout fails the first test; a crash or a
    // non-zero exit code fails the later ones.
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 process.errorString() + QLatin1Char('\n') + QString::fromLocal8Bit(process.readAll());
        // After a timeout the program is still running, so it is ended before the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return true;
}
