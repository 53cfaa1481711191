#include "row_handoff.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <utility>

RowHandoff::RowHandoff(QObject *receiver, Handler handler, int slice_ms, int max_slice_ms)
    : receiver(receiver), handler(std::move(handler)), slice_ms(slice_ms),
      max_slice_ms(std::max(slice_ms, max_slice_ms))
{
}

void RowHandoff::append(QString record)
{
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(incoming_mutex);
        incoming.push_back(std::move(record));
        if (!drain_pending) {
            drain_pending = true;
            post = true;
        }
    }
    if (post)
        _post_drain();
}

void RowHandoff::_post_drain()
{
    QMetaObject::invokeMethod(
        receiver,
        [weak = weak_from_this()] {
            if (const std::shared_ptr<RowHandoff> self = weak.lock())
                self->_drain();
        },
        Qt::QueuedConnection);
}

// GUI thread. Takes the records left from the last slice first, then those
// that arrived since, so they are handled in the order they were appended.
void RowHandoff::_drain()
{
    // A slice lasts at least as long as the event loop took since the last
    // one (its work in between grows with the rows), so a flood keeps at
    // least about half of the GUI thread, but never longer than the cap.
    qint64 budget_ms = slice_ms;
    if (between_slices.isValid())
        budget_ms = std::min<qint64>(std::max<qint64>(budget_ms, between_slices.elapsed()), max_slice_ms);
    between_slices.invalidate();
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (next == taken.size()) {
            taken.clear();
            next = 0;
            const std::lock_guard<std::mutex> lock(incoming_mutex);
            if (incoming.empty()) {
                drain_pending = false;
                return;
            }
            taken.swap(incoming);
        }
        const QString record = std::move(taken[next++]);
        handler(record);
        if (slice.elapsed() >= budget_ms)
            break;
    }
    // Queued again, so the window's own events of this pass come first.
    between_slices.start();
    _post_drain();
}
