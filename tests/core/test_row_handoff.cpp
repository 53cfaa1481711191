// The hand-over from the network thread: records appended on another thread
// are handled on this one in the order they came, in slices that give the
// event loop back in between, with one queued call per slice, not per record.

#include "row_handoff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts the queued calls delivered to the object it watches.
class QueuedCallCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

} // namespace

class TestRowHandoff : public QObject
{
    Q_OBJECT

private slots:
    void order_kept_across_slices();
    void no_drain_after_destruction();
};

void TestRowHandoff::order_kept_across_slices()
{
    constexpr int records = 10000;
    QObject receiver;
    QueuedCallCounter counter;
    receiver.installEventFilter(&counter);

    std::vector<QString> handled;
    handled.reserve(records);
    // Set by a call queued while the first record is handled: how many were
    // handled when the event loop got its turn.
    int handled_when_loop_ran = -1;
    auto handoff = std::make_shared<RowHandoff>(
        &receiver,
        [&](const QString &record) {
            if (handled.empty())
                QMetaObject::invokeMethod(
                    &receiver, [&] { handled_when_loop_ran = static_cast<int>(handled.size()); }, Qt::QueuedConnection);
            handled.push_back(record);
            // About 20 microseconds a record, so the records span many 1 ms slices.
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 20000) {
            }
        },
        1, 1);

    // The first half arrives while the event loop is not running, so that one
    // drain finds it all; the second half arrives while the drains run.
    std::thread first([&] {
        for (int i = 0; i < records / 2; ++i)
            handoff->append(QString::number(i));
    });
    first.join();
    std::thread network([&] {
        for (int i = records / 2; i < records; ++i)
            handoff->append(QString::number(i));
    });
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(handled.size()), records, 60000);
    network.join();
    QCoreApplication::processEvents();

    QCOMPARE(static_cast<int>(handled.size()), records);
    for (int i = 0; i < records; ++i)
        QCOMPARE(handled[static_cast<std::size_t>(i)], QString::number(i));
    // The event loop ran between slices, long before the first half was done.
    QVERIFY2(handled_when_loop_ran > 0 && handled_when_loop_ran < records / 4,
             qPrintable(QStringLiteral("%1 handled").arg(handled_when_loop_ran)));
    // One queued call per slice: the drains (plus the one call above) are
    // far fewer than the records, but more than one, since it was sliced.
    const int drains = counter.count - 1;
    QVERIFY2(drains > 1 && drains < records / 10, qPrintable(QStringLiteral("%1 drains").arg(drains)));
}

void TestRowHandoff::no_drain_after_destruction()
{
    int handled = 0;
    {
        auto receiver = std::make_unique<QObject>();
        auto handoff = std::make_shared<RowHandoff>(receiver.get(), [&](const QString &) { ++handled; });
        handoff->append(QStringLiteral("gone with its receiver"));
        receiver.reset();
        QCoreApplication::processEvents();
    }
    {
        QObject receiver;
        auto handoff = std::make_shared<RowHandoff>(&receiver, [&](const QString &) { ++handled; });
        handoff->append(QStringLiteral("gone with its queue"));
        handoff.reset();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QCOMPARE(handled, 0);
}

QTEST_GUILESS_MAIN(TestRowHandoff)
#include "test_row_handoff.moc"
