#include "forside_widget.h"

#include "diagnostics.h"
#include "text_util.h"

#include <QCache>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#define NOMINMAX
#include <windows.h>
#endif

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace {

constexpr int picture_box = 96;
constexpr int board_columns = 5;
constexpr int picture_column = 4;

// The board's map before the row table has announced one.
const RowMap empty_row_map;

// One table row of the board: track, other station, time, locomotive number
// and picture path.
struct BoardEntry
{
    QString track;
    QString other_station;
    QString time;
    QString locomotive;
    QString picture;
};

// The side that is not fitted to 96: of the two whole numbers around the
// exact value, the one whose width-to-height ratio is closer to w / h (the
// smaller on a tie), and at least 1. Ratios are compared exactly, in whole
// numbers.
int fitted_side(long long w, long long h, bool height_is_fixed)
{
    const long long full = height_is_fixed ? w : h;
    const long long other = height_is_fixed ? h : w;
    const long long lower = full * picture_box / other;
    const long long upper = lower + 1;
    if (lower < 1)
        return 1;
    // Distance of nw/nh from w/h is |nw*h - w*nh| / (nh*h); h is common.
    auto distance_numerator = [&](long long side) {
        const long long nw = height_is_fixed ? side : picture_box;
        const long long nh = height_is_fixed ? picture_box : side;
        return std::llabs(nw * h - w * nh);
    };
    const long long nh_lower = height_is_fixed ? picture_box : lower;
    const long long nh_upper = height_is_fixed ? picture_box : upper;
    // lower is closer or equal when d(lower)/nh_lower <= d(upper)/nh_upper.
    return distance_numerator(lower) * nh_upper <= distance_numerator(upper) * nh_lower ? static_cast<int>(lower)
                                                                                        : static_cast<int>(upper);
}

// Pictures beyond this many pixels are refused before they are decoded: the
// decoder would otherwise allocate whatever a damaged or hostile header
// declares, gigabytes for 60000 x 60000. 8192 x 8192 at 4 bytes per pixel
// is 256 MiB, far above any photo of a locomotive.
constexpr qint64 max_picture_pixels = 8192LL * 8192LL;
// Nor is a side longer than this taken, whatever the other: scaling a
// picture of 2,000,000 x 10 pixels (a damaged GIF decodes like that) into
// the cell held the window for seconds. No camera makes a side this long.
constexpr int max_picture_side = 16384;

// The description of a picture that is too large to decode, or nothing.
std::optional<QString> too_large(QSize size)
{
    if (!size.isValid())
        return std::nullopt;
    if (static_cast<qint64>(size.width()) * size.height() > max_picture_pixels)
        return QStringLiteral("billedet er for stort: %1 x %2 punkter, højst %3 punkter kan vises")
            .arg(size.width())
            .arg(size.height())
            .arg(max_picture_pixels);
    if (size.width() > max_picture_side || size.height() > max_picture_side)
        return QStringLiteral("billedet er for stort: %1 x %2 punkter, højst %3 punkter på hver led kan vises")
            .arg(size.width())
            .arg(size.height())
            .arg(max_picture_side);
    return std::nullopt;
}

// A picture file that notes when its decoder asks for bytes beyond its end.
// A JPEG decoder given too few bytes pads the picture with grey and reports
// success; asking beyond the end is how a cut-off JPEG shows. The file is
// read unbuffered, so that each request of the decoder reaches readData().
class PictureFile : public QFile
{
public:
    using QFile::QFile;
    bool ran_out() const { return ran_out_; }

protected:
    qint64 readData(char *data, qint64 max_size) override
    {
        const qint64 got = QFile::readData(data, max_size);
        if (got == 0 && max_size > 0)
            ran_out_ = true;
        return got;
    }

private:
    bool ran_out_ = false;
};

// Decodes, converts and scales one picture file. Returns a null pixmap and
// sets *error when any step fails.
QPixmap load_picture(const QString &path, QString *error)
{
    PictureFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return QPixmap();
    }
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (const std::optional<QString> refusal = too_large(declared)) {
        *error = *refusal;
        return QPixmap();
    }
    const QByteArray format = reader.format();
    QImage picture = reader.read();
    if (picture.isNull()) {
        *error = reader.errorString();
        return QPixmap();
    }
    if (format == "jpeg" && file.ran_out()) {
        *error = QStringLiteral("filen slutter, før billedet er komplet");
        return QPixmap();
    }
    if (const std::optional<QString> refusal = too_large(picture.size())) {
        *error = *refusal;
        return QPixmap();
    }
    // In place where the decoded format allows it, so that a large photo is
    // not held twice.
    picture.convertTo(QImage::Format_RGBA8888);
    if (picture.format() != QImage::Format_RGBA8888 || picture.width() < 1 || picture.height() < 1) {
        *error = QStringLiteral("billedet kunne ikke omdannes til RGBA");
        return QPixmap();
    }

    const QSize target = fit_into_96(picture.size());
    const int width = target.width();
    const int height = target.height();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    if (target == picture.size()) {
        for (int y = 0; y < height; ++y)
            std::copy_n(picture.constScanLine(y), static_cast<size_t>(width) * 4u,
                        pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u);
    } else if (!stbir_resize_uint8_generic(picture.constBits(), picture.width(), picture.height(),
                                           static_cast<int>(picture.bytesPerLine()), pixels.data(), width, height,
                                           width * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                           STBIR_COLORSPACE_LINEAR, nullptr)) {
        *error = QStringLiteral("billedet kunne ikke skaleres");
        return QPixmap();
    }

    const QImage scaled(pixels.data(), width, height, width * 4, QImage::Format_RGBA8888);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    if (pixmap.isNull())
        *error = QStringLiteral("billedet kunne ikke vises");
    return pixmap;
}

// ---- The picture cache
//
// Decoding and scaling a photo costs tens of milliseconds to a third of a
// second, and the board shows every picture again at every rebuild, that is
// after every message. So the fitted pictures are kept by path. An entry is used only
// while the file is the very one it was made from: at every use the file is
// opened again and its identity (device and file id), size, modification and
// status-change times compared with the entry's. Writing the file, renaming
// another over it, or changing its permissions changes one of these, and a
// file that can no longer be opened misses the cache and gets the same
// "(fejl)" as without it. Failures are never kept.

// What tells one version of a file from another.
struct FileStamp
{
    quint64 device = 0;
    quint64 file_id = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && file_id == other.file_id && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// ---- Platform seam: the stamp of a file, taken from the file opened for
// reading, so that a file that cannot be opened has none.
#ifndef _WIN32

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<FileStamp> readable_file_stamp(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.contains('\0'))
        return std::nullopt;
    // Non-blocking, so that a FIFO put in the picture's place cannot hang the board.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<quint64>(status.st_dev);
    stamp.file_id = static_cast<quint64>(status.st_ino);
    stamp.size = static_cast<qint64>(status.st_size);
#ifdef __APPLE__
    stamp.modified_ns = status.st_mtimespec.tv_sec * 1000000000LL + status.st_mtimespec.tv_nsec;
    stamp.changed_ns = status.st_ctimespec.tv_sec * 1000000000LL + status.st_ctimespec.tv_nsec;
#else
    stamp.modified_ns = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    stamp.changed_ns = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
#endif
    return stamp;
}

#else

class FileHandle
{
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Nanoseconds since 1970 from a file time (100 ns ticks since 1601).
qint64 file_time_ns(const LARGE_INTEGER &file_time)
{
    constexpr qint64 ticks_1601_to_1970 = 116444736000000000LL;
    return (file_time.QuadPart - ticks_1601_to_1970) * 100;
}

std::optional<FileStamp> readable_file_stamp(const QString &path)
{
    if (path.contains(QChar(0)))
        return std::nullopt;
    const QString native = QDir::toNativeSeparators(path);
    // Shared in every way, so that the check never stands in another program's way.
    const FileHandle file(CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file_id = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modified_ns = file_time_ns(basic.LastWriteTime);
    stamp.changed_ns = file_time_ns(basic.ChangeTime);
    return stamp;
}

#endif
// ---- End of the platform seam.

// A file changed within this long before it was examined may change again
// without a new time stamp (time stamps are coarse, on some file systems two
// seconds), so its picture is not kept until it has been still that long.
constexpr qint64 settling_ns = 2LL * 1000000000LL;

bool has_settled(const FileStamp &stamp)
{
    const qint64 now_ns = QDateTime::currentMSecsSinceEpoch() * 1000000LL;
    return stamp.modified_ns < now_ns - settling_ns;
}

struct CachedPicture
{
    FileStamp stamp;
    QPixmap pixmap;
};

QCache<QString, CachedPicture> &picture_cache()
{
    static QCache<QString, CachedPicture> cache(static_cast<int>(default_picture_cache_bytes / 1024));
    static const bool cleared_at_exit = [] {
        // Pixmaps must go before the GUI toolkit does.
        qAddPostRoutine([] { picture_cache().clear(); });
        return true;
    }();
    Q_UNUSED(cleared_at_exit);
    return cache;
}

// The cost of an entry, in KiB (QCache counts in int).
int cost_in_kib(const QString &path, const QPixmap &pixmap)
{
    const qint64 bytes = static_cast<qint64>(pixmap.width()) * pixmap.height() * 4 + path.size() * 2 +
                         static_cast<qint64>(sizeof(CachedPicture)) + 64;
    return static_cast<int>((bytes + 1023) / 1024);
}

// The fitted picture of a regular file: from the cache while the file is
// the one the entry was made from, else decoded afresh.
QPixmap fitted_picture(const QString &path, QString *error)
{
    QCache<QString, CachedPicture> &cache = picture_cache();
    const std::optional<FileStamp> stamp = readable_file_stamp(path);
    if (stamp) {
        if (const CachedPicture *entry = cache.object(path); entry && entry->stamp == *stamp)
            return entry->pixmap;
    }
    cache.remove(path);
    QPixmap pixmap = load_picture(path, error);
    if (!pixmap.isNull() && stamp && has_settled(*stamp))
        cache.insert(path, new CachedPicture{*stamp, pixmap}, cost_in_kib(path, pixmap));
    return pixmap;
}

// Makes a picture cell label show `path`: the picture, with the path as its
// tooltip; "(fejl)" and the diagnostic line when the file gives no picture;
// "(mangler)" when there is no such file. A label that shows exactly that
// already is left as it is: every change of a label has the toolkit queue
// layout work for its cell, and while a burst of messages waits in the event
// queue the toolkit searches the whole queue for each such request.
void show_picture(QLabel *label, const QString &path)
{
    QPixmap pixmap;
    QString text;
    QString tooltip;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QString error;
        pixmap = fitted_picture(path, &error);
        if (!pixmap.isNull()) {
            tooltip = path;
        } else {
            print_diagnostic(QStringLiteral("[DEBUG] Kunne ikke loade billede ") + path + QStringLiteral(": ") + error);
            text = QStringLiteral("(fejl)");
        }
    } else {
        text = QStringLiteral("(mangler)");
    }
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    const bool same = pixmap.isNull() ? shown.isNull() && label->text() == text
                                      : !shown.isNull() && shown.cacheKey() == pixmap.cacheKey();
    if (!same) {
        label->clear();
        if (!pixmap.isNull())
            label->setPixmap(pixmap);
        else
            label->setText(text);
    }
    if (label->toolTip() != tooltip)
        label->setToolTip(tooltip);
}

const char picture_cell_name[] = "picture_cell";

// The picture cells of one board table, used again from rebuild to rebuild.
// When the table drops a row it hands the row's cell widget to its item
// delegate to be destroyed; this delegate keeps it instead (hidden, on the
// table's viewport), and the next rebuild shows it again, emptied and filled
// with that row's picture. To the eye nothing differs from a new cell. But
// making and deleting two widgets per row at every rebuild cost more than the
// rest of the rebuild together; and every new widget queues events of its own,
// which a burst of messages leaves waiting behind the burst, so that the
// toolkit, which searches that queue whenever a widget goes, grew slower with
// every message of the burst.
class PictureCellPool : public QStyledItemDelegate
{
public:
    explicit PictureCellPool(QTableWidget *table) : QStyledItemDelegate(table) {}

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override
    {
        if (editor->objectName() == QLatin1String(picture_cell_name))
            spare_.emplace_back(editor);
        else
            QStyledItemDelegate::destroyEditor(editor, index);
    }

    // A cell that shows `path`: a kept one, or else a new one, made without a
    // parent like every cell the board makes: the table takes it onto its
    // viewport, and only so does its label take on the table's font (made
    // straight on the viewport it kept the application's font). A kept cell
    // that showed this same path comes first, since then nothing in it needs
    // to change.
    QFrame *cell_for(const QString &path)
    {
        const auto same = std::find_if(spare_.rbegin(), spare_.rend(), [&](const QPointer<QWidget> &kept) {
            return kept && kept->property(shown_path_property).toString() == path;
        });
        if (same != spare_.rend())
            std::iter_swap(same, spare_.rbegin());
        while (!spare_.empty()) {
            const QPointer<QWidget> kept = spare_.back();
            spare_.pop_back();
            auto *frame = qobject_cast<QFrame *>(kept.data());
            QLabel *label = frame ? frame->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
            if (!label)
                continue;
            show_picture(label, path);
            remember_path(frame, path);
            return frame;
        }
        QFrame *frame = ForsideWidget::_make_image_cell(path);
        remember_path(frame, path);
        return frame;
    }

private:
    static constexpr const char *shown_path_property = "sporvisaren_picture_path";

    static void remember_path(QFrame *frame, const QString &path)
    {
        if (frame->property(shown_path_property).toString() != path)
            frame->setProperty(shown_path_property, path);
    }

    mutable std::vector<QPointer<QWidget>> spare_;
};

// The picture path for a locomotive number: as the row carries it, else
// with its spaces (U+0020 only) removed.
QString picture_path(const ConfigDocument *picture_index, const QString &locomotive)
{
    if (!picture_index)
        return QString();
    QString path = text_member(*picture_index, locomotive.toStdString());
    if (path.isEmpty() && !locomotive.isEmpty()) {
        QString compact = locomotive;
        compact.remove(QLatin1Char(' '));
        path = text_member(*picture_index, compact.toStdString());
    }
    return path;
}

QTableWidget *make_board_table(QWidget *parent, const QString &object_name, const QStringList &labels)
{
    auto *table = new QTableWidget(0, board_columns, parent);
    table->setObjectName(object_name);
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setItemDelegateForColumn(picture_column, new PictureCellPool(table));
    // The rebuild hides and shows the picture cells on the viewport, and the
    // toolkit answers each with a layout request to the viewport, unless the
    // viewport has a layout: then it only marks that layout as out of date.
    // The request does nothing for a viewport, but it is queued, and while a
    // burst of messages waits in the queue the toolkit searches the whole
    // queue for it at every cell. So the viewport gets a layout that holds
    // nothing and is never active.
    auto *idle_layout = new QVBoxLayout(table->viewport());
    idle_layout->setContentsMargins(0, 0, 0, 0);
    idle_layout->setEnabled(false);
    return table;
}

QLabel *make_heading(QWidget *parent, const QString &object_name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(object_name);
    label->setFont(QFont(QStringLiteral("Arial"), 14));
    return label;
}

// Applies stored widths to the table's columns, in order; entries that are
// no whole number in range, and entries beyond the last column, are passed over.
void apply_column_widths(QTableWidget *table, const ConfigDocument *widths)
{
    if (!widths || !widths->is_array())
        return;
    const int count = std::min(static_cast<int>(widths->size()), table->columnCount());
    for (int column = 0; column < count; ++column) {
        const std::optional<long long> width = whole_number((*widths)[static_cast<size_t>(column)]);
        if (width && *width >= 0 && *width <= QWIDGETSIZE_MAX)
            table->setColumnWidth(column, static_cast<int>(*width));
    }
}

// A stored window larger than all screens together (a damaged or foreign
// settings file) would take gigabytes of window memory when shown; it is cut
// to the screens' size, and never below the window's start size.
QSize largest_window_size()
{
    QSize limit(1400, 900);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        limit = limit.expandedTo(screen->availableVirtualSize());
    return limit;
}

ConfigDocument column_widths(const QTableWidget *table)
{
    ConfigDocument widths = ConfigDocument::array();
    for (int column = 0; column < table->columnCount(); ++column)
        widths.push_back(table->columnWidth(column));
    return widths;
}

} // namespace

void set_picture_cache_limit(qint64 bytes)
{
    picture_cache().setMaxCost(static_cast<int>(std::clamp<qint64>(bytes / 1024, 0, INT_MAX)));
}

void clear_picture_cache()
{
    picture_cache().clear();
}

QSize fit_into_96(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= picture_box && h <= picture_box)
        return size;
    if (h >= w)
        return QSize(fitted_side(w, h, true), picture_box);
    return QSize(picture_box, fitted_side(w, h, false));
}

ForsideWidget::ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget)
    : QWidget(nullptr), config(config), debug_widget(debug_widget), last_row_data(&empty_row_map)
{
    auto *layout = new QVBoxLayout;

    auto *station_row = new QHBoxLayout;
    station_row->addWidget(new QLabel(QStringLiteral("Station:"), this));
    station_combo = new QComboBox(this);
    station_combo->setObjectName(QStringLiteral("station_combo"));
    station_combo->setFont(QFont(QStringLiteral("Arial"), 14));
    station_combo->setFixedHeight(32);
    connect(station_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ForsideWidget::update_view_tables);
    station_row->addWidget(station_combo);
    station_row->addStretch();
    layout->addLayout(station_row);

    departure_label = make_heading(this, QStringLiteral("departure_label"), QStringLiteral("<b>Afgange</b>"));
    layout->addWidget(departure_label);
    departure_table = make_board_table(this, QStringLiteral("departure_table"),
                                       {QStringLiteral("Fra spor"), QStringLiteral("Til Station"),
                                        QStringLiteral("Afgang"), QStringLiteral("Tog"), QStringLiteral("Billede")});
    layout->addWidget(departure_table);

    arrival_label = make_heading(this, QStringLiteral("arrival_label"), QStringLiteral("<b>Ankomster</b>"));
    layout->addWidget(arrival_label);
    arrival_table = make_board_table(this, QStringLiteral("arrival_table"),
                                     {QStringLiteral("Spor"), QStringLiteral("Fra Station"), QStringLiteral("Ankomst"),
                                      QStringLiteral("Tog"), QStringLiteral("Billede")});
    layout->addWidget(arrival_table);

    setLayout(layout);

    populate_station_list();
    restore_layout();
    update_view_tables();
    style_tables();
}

void ForsideWidget::populate_station_list()
{
    station_combo->clear();
    for (const StationEntry &station : stations_in_document(config)) {
        QString text;
        if (!station.StationKort.isEmpty() && !station.StationLang.isEmpty())
            text = station.StationKort + QStringLiteral(" - ") + station.StationLang;
        else
            text = station.StationKort.isEmpty() ? station.StationLang : station.StationKort;
        station_combo->addItem(text, QVariant::fromValue(station));
    }
}

std::optional<StationEntry> ForsideWidget::current_station() const
{
    const int index = station_combo->currentIndex();
    if (index < 0)
        return std::nullopt;
    return station_combo->itemData(index).value<StationEntry>();
}

void ForsideWidget::update_from_debug(const RowMap &row_data)
{
    last_row_data = &row_data;
    update_view_tables();
}

void ForsideWidget::update_view_tables()
{
    const std::optional<StationEntry> station = current_station();
    const QString short_name = station ? station->StationKort : QString();
    departure_table->setRowCount(0);
    arrival_table->setRowCount(0);
    if (short_name.isEmpty())
        return;
    const ConfigDocument *picture_index = find_member(config, "lokomotiv_billeder");
    fill_table(departure_table, true, short_name, picture_index);
    fill_table(arrival_table, false, short_name, picture_index);
}

void ForsideWidget::fill_table(QTableWidget *table, bool departures, const QString &station,
                               const ConfigDocument *picture_index)
{
    const Column here = departures ? FromStation : ToStation;
    const Column track = departures ? FromTrack : ToTrack;
    const Column other = departures ? ToStation : FromStation;
    const Column time = departures ? Depart : Arrive;

    std::vector<BoardEntry> entries;
    for (const RowMap::Entry &entry : *last_row_data) {
        const TrainRow &row = entry.second;
        if (row[here] != station)
            continue;
        entries.push_back({row[track], row[other], row[time], row[LokBR], picture_path(picture_index, row[LokBR])});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const BoardEntry &a, const BoardEntry &b) {
        return compare_code_points(a.track, b.track) < 0;
    });

    // All rows at once: the view lays itself out once, not once per row.
    table->setRowCount(static_cast<int>(entries.size()));
    auto *cells = static_cast<PictureCellPool *>(table->itemDelegateForColumn(picture_column));
    int line = 0;
    for (const BoardEntry &entry : entries) {
        table->setItem(line, 0, new QTableWidgetItem(entry.track));
        table->setItem(line, 1, new QTableWidgetItem(entry.other_station));
        table->setItem(line, 2, new QTableWidgetItem(entry.time));
        table->setItem(line, 3, new QTableWidgetItem(entry.locomotive));
        table->setCellWidget(line, picture_column, cells->cell_for(entry.picture));
        ++line;
    }
}

void ForsideWidget::style_tables()
{
    for (QTableWidget *table : {departure_table, arrival_table}) {
        table->setAlternatingRowColors(true);
        table->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: #ccc; font-size: 12pt; }"
                                            "QHeaderView::section { background-color: #f0f0f0; font-weight: bold; }"));
        table->verticalHeader()->setVisible(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->horizontalHeader()->setStretchLastSection(false);
    }
}

QFrame *ForsideWidget::_make_image_cell(const QString &path, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(picture_cell_name));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *label = new QLabel(frame);
    label->setAlignment(Qt::AlignCenter);
    show_picture(label, path);
    layout->addWidget(label);
    return frame;
}

void ForsideWidget::restore_layout()
{
    const ConfigDocument *layout = find_member(config, "forside_layout");
    if (!layout)
        return;
    apply_column_widths(departure_table, find_member(*layout, "departure_columns"));
    apply_column_widths(arrival_table, find_member(*layout, "arrival_columns"));

    const ConfigDocument *size = find_member(*layout, "window_size");
    if (!size || !size->is_array() || size->size() != 2 || !parentWidget())
        return;
    const std::optional<long long> width = whole_number((*size)[0]);
    const std::optional<long long> height = whole_number((*size)[1]);
    if (width && height && *width > 0 && *height > 0 && *width <= QWIDGETSIZE_MAX && *height <= QWIDGETSIZE_MAX)
        window()->resize(QSize(static_cast<int>(*width), static_cast<int>(*height)).boundedTo(largest_window_size()));
}

void ForsideWidget::save_layout()
{
    const QSize size = window()->size();
    ConfigDocument layout = ConfigDocument::object();
    layout["window_size"] = ConfigDocument::array({size.width(), size.height()});
    layout["departure_columns"] = column_widths(departure_table);
    layout["arrival_columns"] = column_widths(arrival_table);
    config["forside_layout"] = std::move(layout);
    write_config(config);
}
