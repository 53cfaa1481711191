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

// `picture` fitted into 96 x 96 as the board shows it (Catmull-Rom in linear
// light, alpha kept); a null image, with *error set to why, when that fails.
QImage fitted_image(QImage picture, QString *error);

// The locomotive's picture in the file `path`, fitted into 96 x 96; a null
// pixmap, with *error set to why, when the file gives no picture. Both are
// kept by path for as long as the file stays the same.
QPixmap fitted_picture(const QString &path, QString *error);
// How many times fitted_picture has read a file afresh, kept or not; the
// tests tell a kept result from a new attempt by it.
qint64 picture_decode_count();

// The fitted pictures kept take at most this many bytes (0 keeps none).
constexpr qint64 default_picture_cache_bytes = 32LL * 1024 * 1024; // some 850 pictures of 96 x 96
void set_picture_cache_limit(qint64 bytes);
// Drops every kept picture.
void clear_picture_cache();
