// One picture file through the board's picture cell: decode, conversion to
// RGBA and scaling into 96 x 96. The first byte picks the file name's
// suffix, since the toolkit lets the suffix choose the decoder first.

#include "fuzz_support.h"

#include "forside_widget.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include <array>
#include <memory>

namespace {

constexpr std::array<const char *, 8> suffixes = {"", ".png", ".jpg", ".gif", ".bmp", ".ppm", ".svg", ".xpm"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_offscreen_application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString path =
        scratch_folder().path() + QStringLiteral("/picture") + QString::fromLatin1(suffixes[data[0] % suffixes.size()]);
    write_fuzz_file(path, fuzz_bytes(data + 1, size - 1));

    const std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(path));
    const QLabel *label = cell->findChild<QLabel *>();
    FUZZ_CHECK(label != nullptr);
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (!pixmap.isNull()) {
        FUZZ_CHECK(pixmap.width() >= 1 && pixmap.width() <= 96);
        FUZZ_CHECK(pixmap.height() >= 1 && pixmap.height() <= 96);
    } else {
        FUZZ_CHECK(label->text() == QStringLiteral("(fejl)"));
    }
    QFile::remove(path);
    settle_events();
    return 0;
}
