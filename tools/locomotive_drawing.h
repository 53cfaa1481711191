#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

enum class LocomotiveKind { Diesel, Electric, Railcar, Steam, Shunter };

// The colours of a locomotive: the body, the band along its side (and the
// steam locomotive's running board and buffer beam), and the roof.
struct Livery
{
    QColor body;
    QColor band;
    QColor roof;
};

// How a picture is set: on a pale sky with a short piece of track; alone on
// a clear background; or in a landscape, as a photograph would show it.
enum class PictureSetting { Sky, Clear, Landscape };

// A side view of a locomotive with its number on the side, as large as
// `size` allows without changing its proportions, centred in the picture.
QImage draw_locomotive_picture(LocomotiveKind kind, const Livery &livery, const QString &number, QSize size,
                               PictureSetting setting);

// The program's icon: a departure board above a locomotive, `side` pixels square.
QImage draw_program_icon(int side);
