// The first sight of a large picture in each format the image plugins read:
// the file read, decoded and fitted as the board's picture cell does it, with
// the picture cache emptied first. Only JPEG has a reduced decoding; every
// other format is decoded in full, so its cost grows with its pixels (the
// counter ms_per_megapixel; docs/PERFORMANCE.md, "Pictures at first sight").

#include "bench_support.h"

#include "locomotive_picture.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bumped whenever the generated pictures change, so that old ones are made again.
const QString first_sight_folder = QStringLiteral(BENCH_DATA_DIR "/first-sight-v1");

QByteArray written(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

QImage photo(QSize size)
{
    return photo_like_picture(size, 7);
}

// The photo in the 216 colours of a 6 x 6 x 6 cube, as a palette format holds it.
QImage palette_photo(QSize size)
{
    QVector<QRgb> colours;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colours << qRgb(r * 51, g * 51, b * 51);
    const QImage source = photo(size);
    QImage image(size, QImage::Format_Indexed8);
    image.setColorTable(colours);
    for (int y = 0; y < size.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uchar *out = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            out[x] = static_cast<uchar>((qRed(in[x]) * 6 / 256) * 36 + (qGreen(in[x]) * 6 / 256) * 6 +
                                        qBlue(in[x]) * 6 / 256);
    }
    return image;
}

void put_le16(QByteArray *out, int value)
{
    out->append(static_cast<char>(value & 0xff));
    out->append(static_cast<char>((value >> 8) & 0xff));
}

// The variable-length codes of a GIF's picture data, least significant bit
// first, in blocks of at most 255 bytes.
class GifCodes
{
public:
    explicit GifCodes(QByteArray *out) : out(out) {}

    void put(int code, int bits)
    {
        pending |= static_cast<quint32>(code) << count;
        count += bits;
        for (; count >= 8; count -= 8, pending >>= 8)
            _put_byte(static_cast<char>(pending & 0xff));
    }
    void finish()
    {
        if (count > 0)
            _put_byte(static_cast<char>(pending & 0xff));
        _flush();
        out->append('\0');
    }

private:
    void _put_byte(char byte)
    {
        block.append(byte);
        if (block.size() == 255)
            _flush();
    }
    void _flush()
    {
        if (block.isEmpty())
            return;
        out->append(static_cast<char>(block.size()));
        out->append(block);
        block.clear();
    }

    QByteArray *out;
    QByteArray block;
    quint32 pending = 0;
    int count = 0;
};

// A GIF of an 8-bit picture, LZW-compressed as common encoders do it (Qt
// writes no GIF): codes from 9 to 12 bits, the table cleared when it is full.
QByteArray gif_file(const QImage &image)
{
    QByteArray out("GIF89a");
    put_le16(&out, image.width());
    put_le16(&out, image.height());
    out.append(static_cast<char>(0xf7)); // a global colour table of 256 entries
    out.append(2, '\0');
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = i < image.colorCount() ? image.color(i) : qRgb(0, 0, 0);
        out.append(static_cast<char>(qRed(colour)));
        out.append(static_cast<char>(qGreen(colour)));
        out.append(static_cast<char>(qBlue(colour)));
    }
    out.append(',');
    put_le16(&out, 0);
    put_le16(&out, 0);
    put_le16(&out, image.width());
    put_le16(&out, image.height());
    out.append('\0');
    out.append(static_cast<char>(8));

    constexpr int clear_code = 256;
    constexpr int end_code = 257;
    constexpr int last_code = 4095;
    GifCodes codes(&out);
    std::vector<int> table(std::size_t{4096} * 256, -1);
    std::vector<int> used;
    int bits = 9;
    int next = end_code + 1;
    // A code is written at the current width, which grows once the table's
    // next code no longer fits (as the decoder, one code behind, expects).
    auto put = [&](int code) {
        codes.put(code, bits);
        if (next >= (1 << bits) && bits < 12)
            ++bits;
    };
    put(clear_code);
    int current = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int pixel = line[x];
            if (current < 0) {
                current = pixel;
                continue;
            }
            const int key = current * 256 + pixel;
            if (table[key] >= 0) {
                current = table[key];
                continue;
            }
            put(current);
            current = pixel;
            if (next >= last_code) {
                put(clear_code);
                for (const int entry : used)
                    table[entry] = -1;
                used.clear();
                next = end_code + 1;
                bits = 9;
            } else {
                table[key] = next++;
                used.push_back(key);
            }
        }
    }
    put(current);
    put(end_code);
    codes.finish();
    out.append(';');
    return out;
}

// An uncompressed 24-bit TGA of version 2 (the reader takes no other), top
// row first (Qt writes no TGA).
QByteArray tga_file(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out(12, '\0');
    out[2] = 2; // true colour, uncompressed
    put_le16(&out, rgb.width());
    put_le16(&out, rgb.height());
    out.append(static_cast<char>(24));
    out.append(static_cast<char>(0x20));
    out.reserve(out.size() + rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar *line = rgb.constScanLine(y);
        for (const uchar *pixel = line; pixel < line + std::ptrdiff_t{3} * rgb.width(); pixel += 3) {
            out.append(static_cast<char>(pixel[2]));
            out.append(static_cast<char>(pixel[1]));
            out.append(static_cast<char>(pixel[0]));
        }
    }
    out.append(8, '\0'); // no extension area, no developer area
    out.append("TRUEVISION-XFILE.", 18);
    return out;
}

quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffU;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<uchar>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffU;
}

void put_be32(QByteArray *out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->append(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(QByteArray *out, const QByteArray &type, const QByteArray &data)
{
    put_be32(out, static_cast<quint32>(data.size()));
    out->append(type + data);
    put_be32(out, crc32(type + data));
}

// A one-frame MNG: the header, the PNG's own chunks, the end (Qt writes no MNG).
QByteArray mng_file(const QImage &image)
{
    QByteArray out("\x8aMNG\r\n\x1a\n");
    QByteArray header;
    put_be32(&header, static_cast<quint32>(image.width()));
    put_be32(&header, static_cast<quint32>(image.height()));
    put_be32(&header, 1); // ticks per second
    for (int i = 0; i < 4; ++i)
        put_be32(&header, 0); // layers, frames, play time: unknown; no profile
    put_chunk(&out, "MHDR", header);
    out.append(written(image, "png").mid(8));
    put_chunk(&out, "MEND", QByteArray());
    return out;
}

// One format's picture: its benchmark name, the reader's name for it, the
// file's suffix (which picks the reader first, as on the board), its size, a
// description, the picture, and how it is written: by the program's own
// writer `encode`, or else by Qt's writer of that name at `quality`; whether
// the file gives back exactly that picture.
struct FirstSightCase
{
    const char *name;
    const char *reader;
    const char *suffix;
    QSize size;
    const char *what;
    QImage (*picture)(QSize size);
    int quality;
    QByteArray (*encode)(const QImage &picture);
    bool lossless;
};

QImage no_picture(QSize)
{
    return QImage();
}

QByteArray finding_gif(const QImage &)
{
    QFile finding(QStringLiteral(BENCH_FINDINGS_DIR "/picture-gif-1785x8703-slow-to-scale"));
    if (!finding.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(finding.fileName()));
    return finding.readAll().mid(1); // after the fuzz target's suffix byte
}

QImage grey_photo(QSize size)
{
    return photo(size).convertToFormat(QImage::Format_Grayscale8);
}

QImage mono_photo(QSize size)
{
    return photo(size).convertToFormat(QImage::Format_Mono);
}

constexpr QSize photo_size(4000, 3000);

const std::array<FirstSightCase, 19> first_sight_cases = {{
    {"jpeg-reduced", "jpeg", "jpg", photo_size, "JPEG, decoded at 1/8 by the reduced decode", photo, 90, nullptr,
     false},
    {"jpeg-full", "jpeg", "jpg", QSize(4001, 3001), "JPEG with sides of odd length, decoded in full", photo, 90,
     nullptr, false},
    {"png", "png", "png", photo_size, "PNG, 24-bit colour", photo, -1, nullptr, true},
    {"gif", "gif", "gif", photo_size, "GIF, 216 colours", palette_photo, -1, gif_file, true},
    {"gif-finding", "gif", "gif", QSize(1785, 8703), "GIF, the fuzz finding of 53 bytes", no_picture, -1, finding_gif,
     false},
    {"bmp", "bmp", "bmp", photo_size, "BMP, 24-bit colour", photo, -1, nullptr, true},
    {"tiff", "tiff", "tif", photo_size, "TIFF, 24-bit colour, uncompressed", photo, -1, nullptr, true},
    {"webp", "webp", "webp", photo_size, "WebP, lossy", photo, 90, nullptr, false},
    {"ppm", "ppm", "ppm", photo_size, "PPM, 24-bit colour", photo, -1, nullptr, true},
    {"pgm", "pgm", "pgm", photo_size, "PGM, grey", grey_photo, -1, nullptr, true},
    {"pbm", "pbm", "pbm", photo_size, "PBM, black and white", mono_photo, -1, nullptr, true},
    {"xpm", "xpm", "xpm", photo_size, "XPM, 216 colours", palette_photo, -1, nullptr, true},
    {"xbm", "xbm", "xbm", photo_size, "XBM, black and white", mono_photo, -1, nullptr, true},
    {"wbmp", "wbmp", "wbmp", photo_size, "WBMP, black and white", mono_photo, -1, nullptr, true},
    {"tga", "tga", "tga", photo_size, "TGA, 24-bit colour, uncompressed", photo, -1, tga_file, true},
    {"mng", "mng", "mng", photo_size, "MNG, one frame", photo, -1, mng_file, true},
    // The icon formats hold nothing larger.
    {"ico", "ico", "ico", QSize(256, 256), "ICO, the format's largest icon", photo, -1, nullptr, true},
    {"cur", "cur", "cur", QSize(256, 256), "CUR, the format's largest cursor", photo, -1, nullptr, true},
    {"icns", "icns", "icns", QSize(1024, 1024), "ICNS, the format's largest icon", photo, -1, nullptr, true},
}};

// The case's picture file, made once and kept in the build folder; empty,
// with *error set, when the file does not give back the picture it was made
// from (its size, and where lossless every pixel).
QString first_sight_file(const FirstSightCase &c, QString *error)
{
    QString path = first_sight_folder + QStringLiteral("/large_") + QLatin1String(c.name) + QLatin1Char('.') +
                   QLatin1String(c.suffix);
    if (QFileInfo::exists(path))
        return path;
    std::fprintf(stderr, "Making %s (once)...\n", qPrintable(path));
    QDir().mkpath(first_sight_folder);
    const QImage picture = c.picture(c.size);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(c.encode ? c.encode(picture) : written(picture, c.reader, c.quality)) < 0 || !file.commit()) {
        *error = file.errorString();
        return QString();
    }
    QImageReader reader(path);
    const QImage back = reader.read();
    if (back.size() != c.size ||
        (c.lossless && back.convertToFormat(QImage::Format_RGB32) != picture.convertToFormat(QImage::Format_RGB32))) {
        *error = QStringLiteral("%1 x %2 read back%3: %4")
                     .arg(back.width())
                     .arg(back.height())
                     .arg(back.size() == c.size ? QStringLiteral(", other pixels") : QString())
                     .arg(reader.errorString());
        QFile::remove(path);
        return QString();
    }
    return path;
}

// One first sight: the cache emptied, then the picture as the board's cell
// takes it (the file's stamp, the decode, the fit and the pixmap), timed alone.
void first_sight(benchmark::State &state, const FirstSightCase &c)
{
    if (!QImageReader::supportedImageFormats().contains(c.reader)) {
        state.SkipWithError((std::string("no image plugin reads ") + c.reader + " here").c_str());
        return;
    }
    QString error;
    const QString path = first_sight_file(c, &error);
    use_picture_cache(true);
    clear_picture_cache();
    if (path.isEmpty() || fitted_picture(path, &error).isNull()) {
        state.SkipWithError(qPrintable(QStringLiteral("no picture: ") + error));
        return;
    }
    qint64 total_ns = 0;
    for (auto _ : state) {
        clear_picture_cache();
        QElapsedTimer timer;
        timer.start();
        const QPixmap shown = fitted_picture(path, &error);
        const qint64 ns = timer.nsecsElapsed();
        benchmark::DoNotOptimize(shown.cacheKey());
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
        total_ns += ns;
    }
    const double megapixels = static_cast<double>(c.size.width()) * c.size.height() / 1e6;
    state.SetLabel(c.what);
    state.counters["width"] = c.size.width();
    state.counters["height"] = c.size.height();
    state.counters["megapixels"] = megapixels;
    state.counters["ms_per_megapixel"] =
        static_cast<double>(total_ns) / 1e6 / static_cast<double>(state.iterations()) / megapixels;
    state.counters["file_kib"] = static_cast<double>(QFileInfo(path).size()) / 1024.0;
}

// The fit alone, of a decoded 4000 x 3000 picture as the decoders hand it
// over (32-bit colour, converted in place): the part of a first sight that
// every format shares.
void BM_PictureFit(benchmark::State &state)
{
    const QImage decoded = photo(photo_size);
    QString error;
    qint64 total_ns = 0;
    for (auto _ : state) {
        QImage picture = decoded.copy();
        QElapsedTimer timer;
        timer.start();
        const QImage fitted = fitted_image(std::move(picture), &error);
        const qint64 ns = timer.nsecsElapsed();
        benchmark::DoNotOptimize(fitted.constBits());
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
        total_ns += ns;
    }
    const double megapixels = static_cast<double>(photo_size.width()) * photo_size.height() / 1e6;
    state.counters["ms_per_megapixel"] =
        static_cast<double>(total_ns) / 1e6 / static_cast<double>(state.iterations()) / megapixels;
}
BENCHMARK(BM_PictureFit)->UseManualTime()->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool first_sight_registered = [] {
    for (const FirstSightCase &c : first_sight_cases)
        benchmark::RegisterBenchmark((std::string("BM_FirstSightDecode/") + c.name).c_str(), first_sight, c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
