#include "file_stamp.h"
#include "locomotive_picture.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>

namespace {

QByteArray bmp(const QColor &colour)
{
    QImage image(QSize(40, 30), QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        qFatal("cannot encode a BMP");
    return buffer.data();
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void set_modified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of %s", qPrintable(path));
}

QColor centre_colour(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The time the file system holds for `path`, as Qt reads it, in whole
// seconds and nanoseconds.
FileTime modified_as_qt_reads_it(const QString &path)
{
    const qint64 ms = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    return FileTime{seconds, static_cast<qint32>((ms - seconds * 1000) * 1000000)};
}

} // namespace

class TestLocomotivePicture : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { clear_picture_cache(); }

    // Times far from 1970 in nanoseconds overflow 64 bits (beyond the years
    // 1677 to 2262); the stamp holds them, and a change is still seen.
    void far_file_time_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<bool>("far_future");
        QTest::newRow("year 3000") << QDateTime(QDate(3000, 1, 1), QTime(12, 0), Qt::UTC) << true;
#ifdef _WIN32
        // Windows' file times begin in 1601.
        QTest::newRow("year 1610") << QDateTime(QDate(1610, 6, 1), QTime(12, 0), Qt::UTC) << false;
#else
        QTest::newRow("year 1000") << QDateTime(QDate(1000, 6, 1), QTime(12, 0), Qt::UTC) << false;
#endif
    }
    void far_file_time()
    {
        QFETCH(QDateTime, when);
        QFETCH(bool, far_future);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lok.bmp"));
        const QByteArray red = bmp(Qt::red);
        const QByteArray blue = bmp(Qt::blue);
        write_bytes(file, red);
        set_modified(file, when);
        const FileTime held = modified_as_qt_reads_it(file);
        if (far_future && held.seconds < QDateTime(QDate(2263, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch())
            QSKIP("the file system here holds no time beyond 2262");

        const std::optional<FileStamp> stamp = readable_file_stamp(file);
        QVERIFY(stamp);
        QCOMPARE(stamp->modified.seconds, held.seconds);
        QCOMPARE(stamp->modified.nanoseconds, held.nanoseconds);

        QString error;
        const QPixmap first = fitted_picture(file, &error);
        QCOMPARE(centre_colour(first), QColor(Qt::red));
        if (!far_future) // a file modified in the future has not settled, so it is never kept
            QCOMPARE(fitted_picture(file, &error).cacheKey(), first.cacheKey());

        // Same size and modification time: only the status-change time differs.
        write_bytes(file, blue);
        set_modified(file, when);
        QCOMPARE(modified_as_qt_reads_it(file), held);
        const QPixmap second = fitted_picture(file, &error);
        QCOMPARE(centre_colour(second), QColor(Qt::blue));
        QVERIFY(error.isEmpty());
    }

    // A picture whose file changed within the settling time is read again at
    // its next sight even when the file's stamp is unchanged: on a file system
    // of coarse times a rewrite keeps time and size. Once settled it is kept.
    void unsettled_picture_is_read_again()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lok.bmp"));
        const QByteArray red = bmp(Qt::red);
        const QByteArray blue = bmp(Qt::blue);
        QCOMPARE(blue.size(), red.size());
        write_bytes(path, red);
        // Rewritten through a mapping of the file: while its pages stay written,
        // further writes move neither time of the file. A flush of the file
        // system in between (anyone's sync) moves them; then once more.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        uchar *bytes = file.map(0, red.size());
        QVERIFY2(bytes, qPrintable(file.errorString()));
        QString error;
        bool stamp_kept = false;
        for (int attempt = 0; attempt < 10 && !stamp_kept; ++attempt) {
            std::memcpy(bytes, red.constData(), static_cast<size_t>(red.size()));
            set_modified(path, QDateTime::currentDateTimeUtc());
            const std::optional<FileStamp> written = readable_file_stamp(path);
            QVERIFY(written);
            QCOMPARE(centre_colour(fitted_picture(path, &error)), QColor(Qt::red));
            std::memcpy(bytes, blue.constData(), static_cast<size_t>(blue.size()));
            stamp_kept = readable_file_stamp(path) == written;
        }
        QVERIFY2(stamp_kept, "every rewrite moved the file's stamp");
        const qint64 before = picture_decode_count();
        QCOMPARE(centre_colour(fitted_picture(path, &error)), QColor(Qt::blue));
        QCOMPARE(picture_decode_count() - before, 1);
        QVERIFY(file.unmap(bytes));
        file.close();

        // Settled: read once more, since the new time is a new stamp, then kept.
        set_modified(path, QDateTime::currentDateTimeUtc().addSecs(-60));
        const QPixmap settled = fitted_picture(path, &error);
        QCOMPARE(centre_colour(settled), QColor(Qt::blue));
        QCOMPARE(fitted_picture(path, &error).cacheKey(), settled.cacheKey());
        QCOMPARE(picture_decode_count() - before, 2);
    }

    // ---- Screens of more device pixels per logical pixel

    // The size in device pixels: the 100 % fit times the ratio, the other side
    // fitted from the source; a small source is enlarged as the screen would.
    void device_size_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("device");
        QTest::newRow("large, 150 %") << QSize(1000, 750) << 1.5 << QSize(144, 108);
        QTest::newRow("large and tall, 150 %") << QSize(480, 640) << 1.5 << QSize(108, 144);
        QTest::newRow("just over, 150 %") << QSize(97, 96) << 1.5 << QSize(144, 143);
        QTest::newRow("a line, 150 %") << QSize(1000, 5) << 1.5 << QSize(144, 1);
        QTest::newRow("small, 150 %") << QSize(50, 80) << 1.5 << QSize(75, 120);
        QTest::newRow("the box, 200 %") << QSize(96, 96) << 2.0 << QSize(192, 192);
        QTest::newRow("large, 125 %") << QSize(100, 200) << 1.25 << QSize(60, 120);
        QTest::newRow("small, 175 %") << QSize(33, 21) << 1.75 << QSize(58, 37);
        QTest::newRow("large, 100 %") << QSize(640, 480) << 1.0 << QSize(96, 72);
        QTest::newRow("small, 100 %") << QSize(50, 80) << 1.0 << QSize(50, 80);
    }
    void device_size()
    {
        QFETCH(QSize, source);
        QFETCH(qreal, ratio);
        QFETCH(QSize, device);
        QCOMPARE(fitted_device_size(source, ratio), device);
    }

    // At 100 % every size is fit_into_96's.
    void device_size_at_one_is_the_fit()
    {
        for (int w = 1; w <= 400; w += 3)
            for (int h = 1; h <= 400; h += 7)
                QCOMPARE(fitted_device_size(QSize(w, h), 1.0), fit_into_96(QSize(w, h)));
    }

    // A picture file at 150 %: 144 device pixels on its longer side, the pixmap
    // carrying the ratio, so that it stands in the 96 x 96 box; at 100 % the
    // same bytes as the fit of the decoded picture, and no ratio on the pixmap.
    void picture_at_a_ratio_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("device");
        QTest::newRow("large, 150 %") << QSize(640, 400) << 1.5 << QSize(144, 90);
        QTest::newRow("small, 150 %") << QSize(60, 40) << 1.5 << QSize(90, 60);
        QTest::newRow("large, 100 %") << QSize(640, 400) << 1.0 << QSize(96, 60);
        QTest::newRow("small, 100 %") << QSize(60, 40) << 1.0 << QSize(60, 40);
    }
    void picture_at_a_ratio()
    {
        QFETCH(QSize, source);
        QFETCH(qreal, ratio);
        QFETCH(QSize, device);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lok.png"));
        QImage image(source, QImage::Format_RGBA8888);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x ^ y) % 256, 128 + (x + y) % 128));
        QVERIFY(image.save(file, "PNG"));
        // A file that has settled, so that its picture is kept.
        set_modified(file, QDateTime::currentDateTimeUtc().addSecs(-60));

        QString error;
        const QPixmap pixmap = fitted_picture(file, &error, ratio);
        QVERIFY2(!pixmap.isNull(), qPrintable(error));
        QCOMPARE(pixmap.size(), device);
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        const QSize logical = fit_into_96(source);
        QVERIFY(qAbs(pixmap.width() / ratio - logical.width()) < 1.0);
        QVERIFY(qAbs(pixmap.height() / ratio - logical.height()) < 1.0);
        // Made from the source, not from the 100 % picture.
        QImage expected = QPixmap::fromImage(fitted_image(QImage(file), &error, ratio)).toImage();
        expected.setDevicePixelRatio(ratio);
        QCOMPARE(pixmap.toImage(), expected);
        // Each ratio keeps its own picture.
        QCOMPARE(fitted_picture(file, &error, ratio).cacheKey(), pixmap.cacheKey());
        const QPixmap other = fitted_picture(file, &error, ratio == 1.0 ? 2.0 : 1.0);
        QVERIFY(other.cacheKey() != pixmap.cacheKey());
        if (ratio == 1.0) {
            QCOMPARE(fitted_picture(file, &error).cacheKey(), pixmap.cacheKey());
            QCOMPARE(other.devicePixelRatio(), 2.0);
        }
    }

    // The reduced decode of a JPEG: the smallest M/8 (M up to 7) at which both
    // sides come out whole and at least twice the fitted size; else the whole.
    void reduced_jpeg_scale_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("decoded");
        // 1/8 is 128 x 96, between once and twice the fit of 96 x 72.
        QTest::newRow("1/8 under twice the fit") << QSize(1024, 768) << 1.0 << QSize(256, 192);
        QTest::newRow("1/8 just twice the fit") << QSize(1536, 1152) << 1.0 << QSize(192, 144);
        // Fit 192 x 144; 2/8 is 256 x 192.
        QTest::newRow("2/8 under twice the fit, 200 %") << QSize(1024, 768) << 2.0 << QSize(384, 288);
        // Only 4/8 comes out whole, 100 x 75: over the fit, under twice it.
        QTest::newRow("no M/8 twice the fit") << QSize(200, 150) << 1.0 << QSize(200, 150);
        // A line fitted to 96 x 1: 1/8 is twice the fit across, once along; each side decides.
        QTest::newRow("a line, its height decides") << QSize(1536, 8) << 1.0 << QSize(384, 2);
        QTest::newRow("a line, its width decides") << QSize(8, 1536) << 1.0 << QSize(2, 384);
        // 750 x M / 8 is whole from M = 4.
        QTest::newRow("sides whole from 4/8") << QSize(1000, 750) << 1.0 << QSize(500, 375);
    }
    void reduced_jpeg_scale()
    {
        QFETCH(QSize, source);
        QFETCH(qreal, ratio);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lok.jpg"));
        QImage image(source, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QImageWriter writer(path, "jpeg");
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));

        QString error;
        const QPixmap pixmap = fitted_picture(path, &error, ratio);
        QVERIFY2(!pixmap.isNull(), qPrintable(error));
        QCOMPARE(last_decoded_picture_size(), decoded);
        QCOMPARE(pixmap.size(), fitted_device_size(source, ratio));
    }

    // A JPEG well over its cell's size is decoded at a reduced size; its fitted
    // picture stays within one level on average of the full picture's fit, on
    // the photographs kept with the benchmarks.
    void large_jpeg_close_to_its_full_decode_data()
    {
        QTest::addColumn<QString>("file");
        const QDir photos(QStringLiteral(SPORVISAREN_SOURCE_DIR "/bench/photos"));
        const QStringList names = photos.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << photos.filePath(name);
    }
    void large_jpeg_close_to_its_full_decode()
    {
        QFETCH(QString, file);
        QImageReader reader(file);
        reader.setAutoTransform(false);
        QString error;
        const QImage full = fitted_image(reader.read(), &error);
        QVERIFY2(!full.isNull(), qPrintable(error));
        const QImage shown = fitted_picture(file, &error).toImage().convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(shown.size(), full.size());
        qint64 difference = 0;
        for (int y = 0; y < full.height(); ++y) {
            const uchar *a = full.constScanLine(y);
            const uchar *b = shown.constScanLine(y);
            for (int x = 0; x < full.width() * 4; ++x)
                if (x % 4 != 3)
                    difference += std::abs(a[x] - b[x]);
        }
        const double mean = static_cast<double>(difference) / (3.0 * full.width() * full.height());
        QVERIFY2(mean <= 1.0, qPrintable(QString::number(mean)));
    }
};

QTEST_MAIN(TestLocomotivePicture)
#include "test_locomotive_picture.moc"
