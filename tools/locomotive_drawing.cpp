/*
 * Paints locomotives, their surroundings and the program icon with QPainter, without image files.
 * The shapes are laid out in a fixed model box; draw_locomotive fits that box into a target
 * rectangle and passes on to the function for the kind. draw_locomotive_picture paints from back
 * to front: background, track, locomotive. It works out scale and rail height by the same formula
 * as draw_locomotive, which keeps the wheels on the rail. The helpers share one painter and leave
 * their pen and brush set, so the drawing functions depend on the order of their steps.
 */
#include "locomotive_drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRectF>

#include <algorithm>

namespace {

// Every locomotive is drawn in a box of this size; the painter scales it.
constexpr qreal model_width = 320;
// y grows downwards, as usual in Qt. The box ends 8 units below the top of the rail, which leaves
// room for the rail and the sleepers.
constexpr qreal model_height = 112;
constexpr qreal rail_top = 104;

const QColor wheel_colour(40, 40, 44);
const QColor frame_colour(58, 58, 62);
const QColor window_colour(170, 205, 230);
const QColor window_frame(30, 30, 34);

// lightnessF runs from 0 to 1. A red body of (200, 16, 46) has about 0.42 and gets light text; a
// white one of (242, 242, 240) has about 0.95 and gets dark text.
QColor readable_on(const QColor &background)
{
    return background.lightnessF() > 0.6 ? QColor(20, 20, 20) : QColor(250, 250, 250);
}

void draw_wheel(QPainter &p, QPointF centre, qreal radius)
{
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(wheel_colour);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(150, 150, 155));
    p.drawEllipse(centre, radius * 0.35, radius * 0.35);
}

// The wheel centres lie one radius above rail_top, so wheels of any size touch the rail: radius 8
// puts them at 96, radius 7 at 97. The frame is painted first and the wheels overlap it.
void draw_bogie(QPainter &p, qreal centre_x, qreal wheel_radius = 8)
{
    p.setPen(Qt::NoPen);
    p.setBrush(frame_colour);
    p.drawRect(QRectF(centre_x - 34, 86, 68, 10));
    draw_wheel(p, QPointF(centre_x - 19, rail_top - wheel_radius), wheel_radius);
    draw_wheel(p, QPointF(centre_x + 19, rail_top - wheel_radius), wheel_radius);
}

// left and right are the outer edges of the vehicle; the buffers stick out 6 units beyond them.
void draw_buffers(QPainter &p, qreal left, qreal right, qreal y)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 95));
    p.drawRect(QRectF(left - 6, y, 6, 6));
    p.drawRect(QRectF(right, y, 6, 6));
}

// Leaves its own pen and the glass gradient in the painter, so a caller has to set both again
// before it draws the next shape.
void draw_window(QPainter &p, const QRectF &rect)
{
    p.setPen(QPen(window_frame, 1.5));
    QLinearGradient glass(rect.topLeft(), rect.bottomRight());
    glass.setColorAt(0, window_colour.lighter(120));
    glass.setColorAt(1, window_colour.darker(130));
    p.setBrush(glass);
    p.drawRoundedRect(rect, 2, 2);
}

// The number in the largest bold type that fits `box`.
void draw_number(QPainter &p, const QString &number, const QRectF &box, const QColor &background)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(16);
    // Measures the text at 16 pixels and scales from there, which also works when Qt substitutes
    // another font. The lower bound of 1 avoids a division by zero for an empty number, as the
    // program icon passes.
    const QFontMetricsF metrics(font);
    const qreal scale = std::min(box.width() / std::max<qreal>(1, metrics.horizontalAdvance(number)),
                                 box.height() / std::max<qreal>(1, metrics.height()));
    // Text 140 wide in a box 112 wide gives a scale of 0.8 and, rounded down, 12 pixels. The cap
    // of 1.4 limits short numbers to 22 pixels. The floor of 4 keeps the size valid for Qt, even
    // if the text then exceeds the box. Sizes are in model units, as the painter is already
    // scaled.
    font.setPixelSize(std::max(4, static_cast<int>(16 * std::min<qreal>(scale, 1.4))));
    p.setFont(font);
    p.setPen(readable_on(background));
    p.drawText(box, Qt::AlignCenter, number);
}

// Serves both diesel and electric locomotives; the flag changes nothing but the equipment on the
// roof.
void draw_body_with_cabs(QPainter &p, const Livery &livery, const QString &number, bool electric)
{
    // Roof equipment first, so that the body covers its feet.
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(Qt::NoBrush);
    if (electric) {
        // Each arm ends at base - 6, the middle of the bar that runs from base - 18 to base + 6.
        for (const qreal base : {100.0, 220.0}) {
            const QPolygonF arm(QVector<QPointF>{QPointF(base - 12, 25), QPointF(base + 6, 13), QPointF(base - 6, 5)});
            p.drawPolyline(arm);
            p.drawLine(QPointF(base - 18, 5), QPointF(base + 6, 5));
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(livery.roof.darker(140));
        p.drawRect(QRectF(140, 20, 40, 6));
        p.drawRect(QRectF(196, 21, 14, 5));
    }

    const QPolygonF outline(QVector<QPointF>{QPointF(10, 86), QPointF(10, 46), QPointF(26, 28), QPointF(294, 28),
                                             QPointF(310, 46), QPointF(310, 86)});
    QLinearGradient shade(0, 28, 0, 86);
    shade.setColorAt(0, livery.body.lighter(115));
    shade.setColorAt(1, livery.body.darker(115));
    p.setPen(QPen(livery.body.darker(170), 1.5));
    p.setBrush(shade);
    p.drawPolygon(outline);

    p.setPen(Qt::NoPen);
    p.setBrush(livery.roof);
    p.drawRect(QRectF(28, 24, 264, 5));

    // The band starts at 11 and ends at 309, one unit inside the body on either side, so that the
    // outline stays visible.
    p.setBrush(livery.band);
    p.drawRect(QRectF(11, 70, 298, 9));

    draw_window(p, QRectF(16, 40, 18, 16));
    draw_window(p, QRectF(286, 40, 18, 16));
    for (const qreal x : {76.0, 226.0})
        draw_window(p, QRectF(x, 38, 18, 12));

    p.setPen(QPen(livery.body.darker(150), 1));
    for (const qreal x : {44.0, 276.0})
        p.drawLine(QPointF(x, 34), QPointF(x, 84));

    // The box from 104 to 216 leaves 10 units to the windows on both sides, which end at 94 and
    // begin at 226.
    draw_number(p, number, QRectF(104, 36, 112, 28), livery.body);

    // draw_number has left the text colour as pen; without this reset the frame would get an
    // outline in that colour.
    p.setPen(Qt::NoPen);
    p.setBrush(frame_colour);
    p.drawRect(QRectF(12, 84, 296, 4));
    draw_bogie(p, 74);
    draw_bogie(p, 246);
    draw_buffers(p, 10, 310, 76);
}

void draw_railcar(QPainter &p, const Livery &livery, const QString &number)
{
    QPainterPath outline;
    // Runs from the lower left up the rounded nose, along the roof and down the other end. The two
    // ends mirror each other about x = 160, so a change to one curve needs its counterpart: 6 and
    // 314, 2 and 318, 40 and 280.
    outline.moveTo(36, 86);
    outline.lineTo(6, 86);
    outline.cubicTo(2, 60, 10, 30, 40, 26);
    outline.lineTo(280, 26);
    outline.cubicTo(310, 30, 318, 60, 314, 86);
    outline.closeSubpath();
    QLinearGradient shade(0, 26, 0, 86);
    shade.setColorAt(0, livery.body.lighter(110));
    shade.setColorAt(1, livery.body.darker(110));
    p.setPen(QPen(livery.body.darker(170), 1.5));
    p.setBrush(shade);
    p.drawPath(outline);

    p.setPen(Qt::NoPen);
    p.setBrush(livery.band);
    p.drawRect(QRectF(8, 66, 304, 10));
    p.setBrush(livery.roof);
    p.drawRect(QRectF(44, 22, 232, 5));

    draw_window(p, QRectF(12, 36, 20, 16));
    draw_window(p, QRectF(288, 36, 20, 16));
    // Gives ten windows, at 44 to 260. The last one ends at 278, short of the end window at 288.
    for (qreal x = 44; x < 270; x += 24)
        draw_window(p, QRectF(x, 36, 18, 16));

    // Fits between the lower edge of the windows at 52 and the band at 66, which is why the box is
    // only 12 high.
    draw_number(p, number, QRectF(200, 53, 80, 12), livery.body);

    p.setPen(Qt::NoPen);
    p.setBrush(frame_colour);
    p.drawRect(QRectF(20, 84, 280, 4));
    draw_bogie(p, 64, 7);
    draw_bogie(p, 256, 7);
}

// Uses only the body and band colours of the livery; roof has no effect on this kind.
void draw_steam(QPainter &p, const Livery &livery, const QString &number)
{
    // Holds whatever body colour the livery has, so a green livery gives a green boiler and cab.
    const QColor black = livery.body;
    p.setPen(Qt::NoPen);

    // Chimney, dome and cab roof behind the boiler's outline.
    p.setBrush(black.darker(120));
    p.drawRect(QRectF(262, 18, 14, 24));
    p.drawRoundedRect(QRectF(190, 28, 24, 16), 8, 8);
    p.drawRect(QRectF(24, 18, 70, 6));

    // The gradient covers exactly the boiler's height, 38 to 74. The plain body colour comes at
    // 0.4, about y = 52, which puts the light above the middle and makes the boiler look round.
    QLinearGradient boiler(0, 38, 0, 74);
    boiler.setColorAt(0, black.lighter(160));
    boiler.setColorAt(0.4, black);
    boiler.setColorAt(1, black.darker(140));
    p.setBrush(boiler);
    p.drawRoundedRect(QRectF(84, 38, 196, 36), 14, 14);
    // Squares off the boiler's rounded right end, which lies at 280, and reaches 4 units past it.
    p.setBrush(black.darker(130));
    p.drawRect(QRectF(256, 40, 28, 34));

    // Cab and coal bunker.
    p.setBrush(black);
    // Painted after the boiler, whose left end from 84 to 92 disappears behind the cab.
    p.drawRect(QRectF(28, 24, 64, 56));
    p.drawRect(QRectF(6, 46, 24, 34));
    draw_window(p, QRectF(40, 32, 22, 18));
    draw_number(p, number, QRectF(30, 54, 60, 20), black);

    // Running board, buffer beams and the wheels with their rods.
    p.setPen(Qt::NoPen);
    p.setBrush(livery.band);
    p.drawRect(QRectF(6, 74, 296, 5));
    p.drawRect(QRectF(296, 70, 10, 16));
    p.drawRect(QRectF(2, 70, 8, 16));
    draw_buffers(p, 2, 306, 74);

    // With 42 units between centres and a radius of 17, there are 8 units free between the wheels.
    for (const qreal x : {124.0, 166.0, 208.0})
        draw_wheel(p, QPointF(x, rail_top - 17), 17);
    draw_wheel(p, QPointF(262, rail_top - 9), 9);
    draw_wheel(p, QPointF(52, rail_top - 9), 9);
    // The rod lies 5 units below the wheel centres at 87 and reaches 6 units past the outer two,
    // so it has to come after the wheels to be seen on them.
    p.setPen(QPen(QColor(190, 190, 195), 3));
    p.drawLine(QPointF(118, 92), QPointF(214, 92));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 70, 75));
    p.drawRect(QRectF(226, 76, 26, 14));
}

void draw_shunter(QPainter &p, const Livery &livery, const QString &number)
{
    p.setPen(QPen(livery.body.darker(170), 1.5));
    p.setBrush(livery.body);
    p.drawRect(QRectF(40, 20, 84, 66));   // cab
    p.drawRect(QRectF(124, 42, 150, 44)); // hood
    p.setBrush(livery.roof);
    p.drawRect(QRectF(34, 14, 96, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(livery.band);
    // Draws six marks, from 130 to 250; the last ends at 264, inside the hood that ends at 274.
    for (qreal x = 130; x < 270; x += 24)
        p.drawRect(QRectF(x, 50, 14, 4));
    p.drawRect(QRectF(41, 72, 232, 6));
    draw_window(p, QRectF(52, 28, 26, 22));
    draw_window(p, QRectF(88, 28, 26, 22));
    draw_number(p, number, QRectF(128, 56, 142, 14), livery.body);
    p.setBrush(frame_colour);
    p.drawRect(QRectF(36, 84, 244, 6));
    draw_wheel(p, QPointF(94, rail_top - 13), 13);
    draw_wheel(p, QPointF(222, rail_top - 13), 13);
    draw_buffers(p, 36, 280, 74);
}

// left and right are in model units, so the caller must have scaled the painter first.
void draw_track(QPainter &p, qreal left, qreal right)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 80, 55));
    // The last sleeper may pass the right end; at the picture's edge it is simply cut off. The
    // rail is painted afterwards and covers the top of the sleepers.
    for (qreal x = left; x < right; x += 14)
        p.drawRect(QRectF(x, rail_top + 2, 8, 4));
    p.setBrush(QColor(120, 120, 128));
    p.drawRect(QRectF(left, rail_top, right - left, 3));
}

// Draws the locomotive into `target`, keeping its proportions.
void draw_locomotive(QPainter &p, LocomotiveKind kind, const Livery &livery, const QString &number,
                     const QRectF &target)
{
    // The smaller ratio wins, and the box is centred in the other direction. A picture of 240 by
    // 110 with the sky's margins has a target of 220.8 by 101.2: the scale is 0.69, and the box
    // starts at x = 9.6 and y = 16.36.
    const qreal scale = std::min(target.width() / model_width, target.height() / model_height);
    // save and restore bracket the scaling as well as pen, brush and font, so the caller's painter
    // comes back unchanged.
    p.save();
    p.translate(target.center().x() - model_width * scale / 2, target.center().y() - model_height * scale / 2);
    p.scale(scale, scale);
    switch (kind) {
    case LocomotiveKind::Diesel:
        draw_body_with_cabs(p, livery, number, false);
        break;
    case LocomotiveKind::Electric:
        draw_body_with_cabs(p, livery, number, true);
        break;
    case LocomotiveKind::Railcar:
        draw_railcar(p, livery, number);
        break;
    case LocomotiveKind::Steam:
        draw_steam(p, livery, number);
        break;
    case LocomotiveKind::Shunter:
        draw_shunter(p, livery, number);
        break;
    }
    p.restore();
}

void draw_sky(QPainter &p, const QRectF &area)
{
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, QColor(178, 210, 238));
    sky.setColorAt(1, QColor(238, 244, 248));
    p.fillRect(area, sky);
}

// horizon is a y position in the same coordinates as area, not a fraction of its height. Sky above
// it and grass below it together cover the whole area.
void draw_landscape(QPainter &p, const QRectF &area, qreal horizon)
{
    QLinearGradient sky(area.topLeft(), QPointF(area.left(), horizon));
    sky.setColorAt(0, QColor(92, 150, 214));
    sky.setColorAt(1, QColor(214, 232, 246));
    p.fillRect(QRectF(area.topLeft(), QPointF(area.right(), horizon)), sky);

    const qreal w = area.width();
    QRadialGradient sun(QPointF(area.left() + w * 0.8, area.top() + area.height() * 0.18), w * 0.06);
    sun.setColorAt(0, QColor(255, 250, 220));
    // The same colour with no opacity at the rim lets the sun fade into the sky without an edge.
    sun.setColorAt(1, QColor(255, 250, 220, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(sun.center(), w * 0.06, w * 0.06);

    // The taller, paler range comes first and the lower, darker one covers part of it, which gives
    // depth.
    for (int layer = 0; layer < 2; ++layer) {
        QPainterPath hills;
        hills.moveTo(area.left(), horizon);
        const qreal height = area.height() * (layer == 0 ? 0.16 : 0.09);
        for (int i = 0; i <= 8; ++i) {
            const qreal x = area.left() + w * i / 8.0;
            // The remainder stands in for random heights, so each run draws the same hills. A peak
            // reaches 0.55 to 1.0 of the layer's height: for layer 0 and i = 1 it is 0.55 + 0.45 *
            // 3 / 4, about 0.89.
            const qreal y = horizon - height * (0.55 + 0.45 * ((i * (layer + 3)) % 5) / 4.0);
            hills.quadTo(QPointF(x - w / 16, y - height * 0.3), QPointF(x, y));
        }
        hills.lineTo(area.right(), horizon);
        hills.closeSubpath();
        p.setBrush(layer == 0 ? QColor(120, 150, 120) : QColor(88, 130, 80));
        p.drawPath(hills);
    }

    QLinearGradient grass(QPointF(area.left(), horizon), area.bottomLeft());
    grass.setColorAt(0, QColor(104, 150, 70));
    grass.setColorAt(1, QColor(64, 110, 48));
    p.fillRect(QRectF(QPointF(area.left(), horizon), area.bottomRight()), grass);
}

} // namespace

QImage draw_locomotive_picture(LocomotiveKind kind, const Livery &livery, const QString &number, QSize size,
                               PictureSetting setting)
{
    // Only the clear setting needs transparency. The other two have no alpha channel and paint
    // over every part of the picture. size must not be empty, since Qt cannot paint on a null
    // image.
    QImage image(size, setting == PictureSetting::Clear ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(size));

    switch (setting) {
    case PictureSetting::Clear: {
        const QRectF target =
            area.adjusted(area.width() * 0.03, area.height() * 0.03, -area.width() * 0.03, -area.height() * 0.03);
        draw_locomotive(p, kind, livery, number, target);
        break;
    }
    case PictureSetting::Sky: {
        draw_sky(p, area);
        const QRectF target =
            area.adjusted(area.width() * 0.04, area.height() * 0.04, -area.width() * 0.04, -area.height() * 0.04);
        // Has to match the scale in draw_locomotive, and target has to be the same rectangle, or
        // the wheels would leave the rail. For 240 by 110 the rail lies at 55 + 48 * 0.69 = 88.12.
        const qreal scale = std::min(target.width() / model_width, target.height() / model_height);
        const qreal rail_y = target.center().y() + (rail_top - model_height / 2) * scale;
        p.save();
        p.translate(0, rail_y - rail_top * scale);
        p.scale(scale, scale);
        // Dividing by the scale turns the picture's width into model units, so the track runs from
        // edge to edge and not just under the locomotive.
        draw_track(p, 0, area.width() / scale);
        p.restore();
        draw_locomotive(p, kind, livery, number, target);
        break;
    }
    case PictureSetting::Landscape: {
        const qreal horizon = area.height() * 0.52;
        draw_landscape(p, area, horizon);
        const QRectF target(area.width() * 0.1, area.height() * 0.42, area.width() * 0.8, area.height() * 0.4);
        const qreal scale = std::min(target.width() / model_width, target.height() / model_height);
        const qreal rail_y = target.center().y() + (rail_top - model_height / 2) * scale;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 140, 128));
        // The bed reaches from 2 units above the rail's top to 12 below it. The sleepers end 6
        // below, so they lie within it.
        p.drawRect(QRectF(0, rail_y - 2 * scale, area.width(), 14 * scale));
        p.save();
        p.translate(0, rail_y - rail_top * scale);
        p.scale(scale, scale);
        draw_track(p, 0, area.width() / scale);
        p.restore();
        draw_locomotive(p, kind, livery, number, target);
        break;
    }
    }
    // Ends painting before the image is handed over, so that no painter is active on it any more.
    p.end();
    return image;
}

// All measures are fractions of side, so the icon keeps its layout at any size.
QImage draw_program_icon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(22, 46, 84));
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.14, s * 0.14);

    // The board: three lines of departures in lamp yellow.
    p.setBrush(QColor(10, 24, 46));
    p.drawRoundedRect(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.38), s * 0.04, s * 0.04);
    p.setBrush(QColor(255, 200, 60));
    for (int line = 0; line < 3; ++line) {
        const qreal y = s * (0.2 + line * 0.1);
        p.drawRect(QRectF(s * 0.2, y, s * 0.1, s * 0.05));
        // The middle line is shorter, so that the three look like names of different length.
        p.drawRect(QRectF(s * 0.36, y, s * (line == 1 ? 0.28 : 0.36), s * 0.05));
    }

    const Livery red{QColor(200, 30, 40), QColor(245, 245, 245), QColor(90, 90, 96)};
    // The empty number leaves the body without text, which would be unreadable at icon size.
    draw_locomotive(p, LocomotiveKind::Diesel, red, QString(), QRectF(s * 0.08, s * 0.56, s * 0.84, s * 0.32));
    p.end();
    return image;
}
