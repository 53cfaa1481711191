// One picture file through the picture unit, as the board's picture cell
// calls it: decode, conversion to RGBA and fitting into 96 x 96. The first
// byte picks the file name's suffix, since the toolkit lets the suffix choose
// the decoder first. The cell widget around it adds no reading of its own.

#include "fuzz_support_app.h"

#include "locomotive_picture.h"

#include <QGuiApplication>
#include <QPixmap>

#include <array>

namespace {

constexpr std::array<const char *, 8> suffixes = {"", ".png", ".jpg", ".gif", ".bmp", ".ppm", ".svg", ".xpm"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_offscreen_application<QGuiApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString path =
        scratch_folder().path() + QStringLiteral("/picture") + QString::fromLatin1(suffixes[data[0] % suffixes.size()]);
    write_fuzz_file(path, fuzz_bytes(data + 1, size - 1));

    QString error;
    const QPixmap pixmap = fitted_picture(path, &error);
    if (!pixmap.isNull()) {
        FUZZ_CHECK(error.isEmpty());
        FUZZ_CHECK(pixmap.width() >= 1 && pixmap.width() <= 96);
        FUZZ_CHECK(pixmap.height() >= 1 && pixmap.height() <= 96);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    QFile::remove(path);
    return 0;
}
