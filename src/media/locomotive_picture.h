#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QtGlobal>

// The size a picture of `size` is shown at: unchanged when it fits into
// 96 x 96, otherwise its longer side becomes 96 and the other side the whole
// number (at least 1) whose aspect ratio comes closest to the original's,
// the smaller one on a tie.
QSize fit_into_96(QSize size);
// The size in device pixels of a picture of `size` on a screen of `ratio`
// device pixels per logical pixel: fit_into_96's size (logical pixels) times
// the ratio, its longer side rounded and the other side fitted from `size` by
// the same rule; larger than `size` where the source is small. At ratio 1,
// fit_into_96's size.
QSize fitted_device_size(QSize size, qreal ratio);

// `picture` fitted as the board shows it at `ratio` (Catmull-Rom in linear
// light, alpha kept): to fitted_device_size; a null image, with *error set to
// why, when that fails.
QImage fitted_image(QImage picture, QString *error, qreal ratio = 1.0);

// The locomotive's picture in the file `path`, fitted into 96 x 96 logical
// pixels at `ratio`: device pixels as fitted_image makes them, the pixmap
// carrying the ratio; a null pixmap, with *error set to why, when the file
// gives no picture. Both are kept by path and ratio for as long as the file
// stays the same.
QPixmap fitted_picture(const QString &path, QString *error, qreal ratio = 1.0);
// For tests, to tell a kept result from a new attempt: how often fitted_picture has read a file afresh.
qint64 picture_decode_count();
// For tests, to tell which reduced size was taken: the size the file fitted_picture last read afresh was decoded at.
QSize last_decoded_picture_size();

// The fitted pictures kept take at most this many bytes (0 keeps none).
constexpr qint64 default_picture_cache_bytes = 32LL * 1024 * 1024; // some 850 pictures of 96 x 96
// For benchmarks, which measure the board with the cache and without it.
void set_picture_cache_limit(qint64 bytes);
// For tests and benchmarks: drops every kept picture.
void clear_picture_cache();
