#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Where a top-level window goes whose client area is `client` and whose frame
// adds `frame`, on a screen whose work area (without the task bar) is
// `available`, all in logical pixels: nothing (the window stays as it is) when
// its frame lies in the work area; the same size moved in when the frame fits
// but lies partly outside; otherwise the client geometry with the size reduced
// until the frame fits (never below `minimum`), the frame centred in the work
// area, its top left corner never above or left of it.
std::optional<QRect> fitted_window_geometry(const QRect &client, const QMargins &frame, const QRect &available,
                                            const QSize &minimum);

// Fits `window` to the screen it opens on, at its first show (with the frame
// the window system reports then) and once more when the window is first on
// screen, where a window manager may only then have added its frame.
void fit_to_screen_when_shown(QWidget *window);

// Sizes, column widths and pictures in logical pixels, which grow with the
// screen's scale (150 % on Windows: 1.5, not rounded to 2). Called before the
// application object is made.
void use_high_dpi_scaling();
