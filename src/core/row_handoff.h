#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

// The hand-over of decoded messages from the network thread to the GUI
// thread. The network thread appends; the GUI thread takes everything that
// arrived under one lock and handles it in time slices, giving the event loop
// back in between, so a flood never holds the window longer than one slice.
// Made with std::make_shared: a queued drain holds only a weak reference.
class RowHandoff : public std::enable_shared_from_this<RowHandoff>
{
public:
    // Called on the GUI thread for each record, in order; must not throw.
    using Handler = std::function<void(const QString &record)>;

    // `receiver` lives on the GUI thread and is the context of every queued
    // drain: a drain queued for a destroyed receiver never runs.
    // A slice lasts `slice_ms`, or as long as the event loop took between two
    // slices, up to `max_slice_ms`.
    RowHandoff(QObject *receiver, Handler handler, int slice_ms = default_slice_ms,
               int max_slice_ms = default_max_slice_ms);

    // On any thread. Queues one drain only when none is pending.
    void append(QString record);

    static constexpr int default_slice_ms = 8;
    static constexpr int default_max_slice_ms = 50;

private:
    void _post_drain();
    void _drain();

    QObject *const receiver;
    const Handler handler;
    const int slice_ms;
    const int max_slice_ms;

    // The lock guards only these two, and is never held while calling out.
    std::mutex incoming_mutex;
    std::vector<QString> incoming;
    bool drain_pending = false;

    // GUI thread only: what the last swap took, handled up to `next`.
    std::vector<QString> taken;
    std::size_t next = 0;
    // Runs from the end of one slice to the start of the next.
    QElapsedTimer between_slices;
};
