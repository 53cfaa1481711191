/*
 * Keeps a top-level window inside the work area of its screen. The target rectangle is computed
 * from plain values; a helper object feeds that computation the live window's geometry at the
 * first show and again after the first exposure, then deletes itself. Because it waits for a show
 * event, fit_to_screen_when_shown has to be called before the show it is to act on.
 */
#include "window_fit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

std::optional<QRect> fitted_window_geometry(const QRect &client, const QMargins &frame, const QRect &available,
                                            const QSize &minimum)
{
    const QSize frame_extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize outer = client.size() + frame_extra;
    if (outer.width() <= available.width() && outer.height() <= available.height()) {
        // For example, a 1000 x 700 client at (1200, 500) with margins 8, 31, 8, 8 on a 1920 x
        // 1040 area has its frame at (1192, 469), 1016 x 739. The corner is clamped to (904, 301),
        // so the client goes to (912, 332).
        const QRect frame_rect = client.marginsAdded(frame);
        if (available.contains(frame_rect))
            return std::nullopt;
        // The size fits, the place does not (the system's cascade, a window
        // manager's choice): moved in, the size kept.
        const QPoint corner(std::clamp(frame_rect.left(), available.left(), available.right() + 1 - outer.width()),
                            std::clamp(frame_rect.top(), available.top(), available.bottom() + 1 - outer.height()));
        return QRect(corner + QPoint(frame.left(), frame.top()), client.size());
    }
    const QSize room = (available.size() - frame_extra).expandedTo(QSize(1, 1));
    // The minimum is applied last and wins over the room, so the frame can still end up larger
    // than the work area; the max with 0 below then pins its corner to the area's top left.
    const QSize size = client.size().boundedTo(room).expandedTo(minimum);
    const QSize fitted_outer = size + frame_extra;
    const QPoint corner(available.left() + std::max(0, (available.width() - fitted_outer.width()) / 2),
                        available.top() + std::max(0, (available.height() - fitted_outer.height()) / 2));
    return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

namespace {

void fit_now(QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    const QScreen *screen = handle ? handle->screen() : nullptr;
    // A maximized or full-screen window gets its size from the window system and is left alone.
    if (!screen || window->isMaximized() || window->isFullScreen())
        return;
    const std::optional<QRect> fitted = fitted_window_geometry(window->geometry(), handle->frameMargins(),
                                                               screen->availableGeometry(), window->minimumSize());
    if (fitted)
        window->setGeometry(*fitted);
}

// Watches one window: its first show, then its native window's first exposure.
class ScreenFit : public QObject
{
public:
    // The window owns this object as its child, so it is also freed when the window is never
    // shown.
    explicit ScreenFit(QWidget *window) : QObject(window), window(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Show) {
            window->removeEventFilter(this);
            fit_now(window);
            // Expose events go to the QWindow, not to the widget, so the filter moves over to the
            // native window.
            if (QWindow *handle = window->windowHandle())
                handle->installEventFilter(this);
        } else if (watched != window && event->type() == QEvent::Expose) {
            const auto *handle = qobject_cast<QWindow *>(watched);
            // An expose event also arrives when a window gets hidden; the filter then stays in
            // place for a real exposure.
            if (handle && handle->isExposed()) {
                watched->removeEventFilter(this);
                // After the exposure has been handled, not inside it.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (window)
                            fit_now(window);
                        deleteLater();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    QPointer<QWidget> window;
};

} // namespace

void fit_to_screen_when_shown(QWidget *window)
{
    new ScreenFit(window);
}

void use_high_dpi_scaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
