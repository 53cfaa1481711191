#include "locomotive_picture.h"

#include "file_stamp.h"

#include <QCache>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPair>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace {

constexpr int picture_box = 96;

// The side that is not fitted to `box`: of the two whole numbers around the
// exact value, the one whose width-to-height ratio is closer to w / h (the
// smaller on a tie), and at least 1. Ratios are compared exactly, in whole
// numbers.
int fitted_side(long long w, long long h, bool height_is_fixed, long long box)
{
    const long long full = height_is_fixed ? w : h;
    const long long other = height_is_fixed ? h : w;
    const long long lower = full * box / other;
    const long long upper = lower + 1;
    if (lower < 1)
        return 1;
    // Distance of nw/nh from w/h is |nw*h - w*nh| / (nh*h); h is common.
    auto distance_numerator = [&](long long side) {
        const long long nw = height_is_fixed ? side : box;
        const long long nh = height_is_fixed ? box : side;
        return std::llabs(nw * h - w * nh);
    };
    const long long nh_lower = height_is_fixed ? box : lower;
    const long long nh_upper = height_is_fixed ? box : upper;
    // lower is closer or equal when d(lower)/nh_lower <= d(upper)/nh_upper.
    return distance_numerator(lower) * nh_upper <= distance_numerator(upper) * nh_lower ? static_cast<int>(lower)
                                                                                        : static_cast<int>(upper);
}

// `size` with its longer side made `box` (larger or smaller), the other side
// as fitted_side gives it.
QSize with_longer_side(QSize size, int box)
{
    const int w = size.width();
    const int h = size.height();
    if (h >= w)
        return QSize(fitted_side(w, h, true, box), box);
    return QSize(box, fitted_side(w, h, false, box));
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
    bool ran_out() const { return reached_end; }

protected:
    qint64 readData(char *data, qint64 max_size) override
    {
        const qint64 got = QFile::readData(data, max_size);
        if (got == 0 && max_size > 0)
            reached_end = true;
        return got;
    }

private:
    bool reached_end = false;
};

} // namespace

QSize fitted_device_size(QSize size, qreal ratio)
{
    const QSize logical = fit_into_96(size);
    if (ratio == 1.0 || !logical.isValid() || logical.isEmpty())
        return logical;
    const int box = std::max(1, qRound(std::max(logical.width(), logical.height()) * ratio));
    return with_longer_side(size, box);
}

QImage fitted_image(QImage picture, QString *error, qreal ratio)
{
    // In place where the decoded format allows it, so that a large photo is
    // not held twice.
    picture.convertTo(QImage::Format_RGBA8888);
    if (picture.format() != QImage::Format_RGBA8888 || picture.width() < 1 || picture.height() < 1) {
        *error = QStringLiteral("billedet kunne ikke omdannes til RGBA");
        return QImage();
    }
    const QSize target = fitted_device_size(picture.size(), ratio);
    if (target == picture.size())
        return picture;
    QImage scaled(target, QImage::Format_RGBA8888);
    if (scaled.isNull() ||
        !stbir_resize_uint8_generic(picture.constBits(), picture.width(), picture.height(),
                                    static_cast<int>(picture.bytesPerLine()), scaled.bits(), target.width(),
                                    target.height(), static_cast<int>(scaled.bytesPerLine()), 4, 3, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr)) {
        *error = QStringLiteral("billedet kunne ikke skaleres");
        return QImage();
    }
    return scaled;
}

namespace {

// For a JPEG well over its cell's size, the decoder's own M/8 scaling spares
// most of the decoding and the fit: the smallest M at which both sides come out
// whole and at least twice the fitted size. At sides that are not whole, Qt's
// decoder scales once more by itself and the fit strays further from that of
// the full picture (docs/PERFORMANCE.md; bench: BM_PhotoFirstSight).
std::optional<QSize> reduced_jpeg_size(QSize declared, qreal ratio)
{
    if (!declared.isValid() || declared.isEmpty())
        return std::nullopt;
    const QSize fitted = fitted_device_size(declared, ratio);
    for (qint64 m = 1; m < 8; ++m) {
        const qint64 width = declared.width() * m;
        const qint64 height = declared.height() * m;
        if (width % 8 == 0 && height % 8 == 0 && width / 8 >= 2LL * fitted.width() &&
            height / 8 >= 2LL * fitted.height())
            return QSize(static_cast<int>(width / 8), static_cast<int>(height / 8));
    }
    return std::nullopt;
}

QSize last_decoded_size;

// Decodes, converts and scales one picture file. Returns a null pixmap and
// sets *error when any step fails.
QPixmap load_picture(const QString &path, QString *error, qreal ratio)
{
    last_decoded_size = QSize();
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
    if (format == "jpeg") {
        if (const std::optional<QSize> reduced = reduced_jpeg_size(declared, ratio))
            reader.setScaledSize(*reduced);
    }
    QImage picture = reader.read();
    last_decoded_size = picture.size();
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
    const QImage fitted = fitted_image(std::move(picture), error, ratio);
    if (fitted.isNull())
        return QPixmap();
    QPixmap pixmap = QPixmap::fromImage(fitted);
    if (pixmap.isNull())
        *error = QStringLiteral("billedet kunne ikke vises");
    else if (ratio != 1.0)
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// ---- The picture cache: decoding and scaling a photo costs up to a third of a
// second, and the board shows every picture at every rebuild (docs/PERFORMANCE.md;
// bench: BM_PictureCell and BM_Message, cache on and off). An entry is used only
// while the file's stamp is the one it was made from.

// A file changed within this long before it was examined may change again
// without a new time stamp (time stamps are coarse, on some file systems two
// seconds), so its picture is not kept until it has been still that long.
constexpr qint64 settling_seconds = 2;

bool has_settled(const FileStamp &stamp)
{
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 whole_seconds = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
    const qint64 rest_ms = now_ms - whole_seconds * 1000;
    const FileTime settled_before{whole_seconds - settling_seconds, static_cast<qint32>(rest_ms * 1000000)};
    return stamp.modified < settled_before;
}

// A fitted picture, or else (a null pixmap) why the file gives none.
struct CachedPicture
{
    FileStamp stamp;
    QPixmap pixmap;
    QString error;
};

qint64 decode_count = 0;

// A picture is kept per file and screen ratio: a window moved to a screen of
// another ratio shows the same files at another size in device pixels.
using PictureKey = QPair<QString, qreal>;

QCache<PictureKey, CachedPicture> &picture_cache()
{
    static QCache<PictureKey, CachedPicture> cache(static_cast<int>(default_picture_cache_bytes / 1024));
    static const bool cleared_at_exit = [] {
        // Pixmaps must go before the GUI toolkit does.
        qAddPostRoutine([] { picture_cache().clear(); });
        return true;
    }();
    Q_UNUSED(cleared_at_exit);
    return cache;
}

// The cost of an entry, in KiB (QCache counts in int).
int cost_in_kib(const QString &path, const QPixmap &pixmap, const QString &error)
{
    const qint64 bytes = static_cast<qint64>(pixmap.width()) * pixmap.height() * 4 +
                         static_cast<qint64>(path.size()) * 2 + static_cast<qint64>(error.size()) * 2 +
                         static_cast<qint64>(sizeof(CachedPicture)) + 64;
    return static_cast<int>((bytes + 1023) / 1024);
}

} // namespace

// A failure is kept like a picture: a broken large file would otherwise be
// decoded again at every rebuild.
QPixmap fitted_picture(const QString &path, QString *error, qreal ratio)
{
    QCache<PictureKey, CachedPicture> &cache = picture_cache();
    const PictureKey key(path, ratio);
    const std::optional<FileStamp> stamp = readable_file_stamp(path);
    if (stamp) {
        if (const CachedPicture *entry = cache.object(key); entry && entry->stamp == *stamp) {
            if (entry->pixmap.isNull())
                *error = entry->error;
            return entry->pixmap;
        }
    }
    cache.remove(key);
    ++decode_count;
    QString failure;
    QPixmap pixmap;
    try {
        pixmap = load_picture(path, &failure, ratio);
    } catch (const std::exception &e) {
        pixmap = QPixmap();
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        pixmap = QPixmap();
        failure = QStringLiteral("ukendt fejl");
    }
    if (pixmap.isNull())
        *error = failure;
    if (stamp && has_settled(*stamp))
        cache.insert(key, new CachedPicture{*stamp, pixmap, failure}, cost_in_kib(path, pixmap, failure));
    return pixmap;
}

qint64 picture_decode_count()
{
    return decode_count;
}

QSize last_decoded_picture_size()
{
    return last_decoded_size;
}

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
    return with_longer_side(size, picture_box);
}
