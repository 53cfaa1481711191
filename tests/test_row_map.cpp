// The row map as a value: a kept copy outlives the map it came from and does
// not change with it.

#include "row_map.h"

#include <QtTest>

#include <memory>

namespace {

// Sets the arrival track and the times to fixed values, so rows differ just in the four texts
// given. The origin station and track are what the tests look rows up by.
TrainRow make_row(const QString &from, const QString &from_track, const QString &to, const QString &loco)
{
    TrainRow row;
    row[FromStation] = from;
    row[FromTrack] = from_track;
    row[ToStation] = to;
    row[ToTrack] = QStringLiteral("1");
    row[Depart] = QStringLiteral("12:00");
    row[Arrive] = QStringLiteral("12:10");
    row[LokBR] = loco;
    return row;
}

// A second row with the same origin station and track takes the place of the first: KH 1 to OD
// followed by KH 1 to AR leaves one entry, to AR.
void put(RowMap &map, const TrainRow &row)
{
    map.insert_or_assign(row_key(row), row);
}

// Takes the entries out in the map's own order, so comparing two such lists also shows a change of
// order.
std::vector<RowMap::Entry> contents(const RowMap &map)
{
    return std::vector<RowMap::Entry>(map.begin(), map.end());
}

// Holds what it is given the way the board does.
class Receiver : public QObject
{
    Q_OBJECT

public:
    RowMap kept;

public slots:
    void take(const RowMap &map) { kept = map; }
};

// Exists to have a signal to emit. A Q_OBJECT class in a source file is why the moc output is
// included at the end.
class Sender : public QObject
{
    Q_OBJECT

signals:
    void updated(const RowMap &map);
};

} // namespace

class TestRowMap : public QObject
{
    Q_OBJECT

private slots:
    // A queued call stores a copy of its argument, for which Qt must know RowMap as a meta type.
    void initTestCase() { qRegisterMetaType<RowMap>(); }

    void kept_copy_outlives_the_original()
    {
        Receiver receiver;
        {
            // On the heap and in an inner block, so the original is destroyed before the kept copy
            // is read.
            auto original = std::make_unique<RowMap>();
            put(*original, make_row("KH", "1", "OD", "MY 1101"));
            put(*original, make_row("OD", "2", "KH", "ME 1501"));
            receiver.take(*original);
        }
        QCOMPARE(receiver.kept.size(), 2);
        const TrainRow *row = receiver.kept.find(RowKey{"KH", "1"});
        QVERIFY(row);
        QCOMPARE((*row)[LokBR], QStringLiteral("MY 1101"));
    }

    // A queued call delivers a copy that Qt destroys after the slot returns.
    void queued_delivery_is_kept()
    {
        Sender sender;
        Receiver receiver;
        connect(&sender, &Sender::updated, &receiver, &Receiver::take, Qt::QueuedConnection);
        {
            RowMap temporary;
            put(temporary, make_row("KH", "1", "OD", "MY 1101"));
            emit sender.updated(temporary);
        }
        // The slot runs from here, when the map given to the signal is already gone.
        QCoreApplication::processEvents();
        QCOMPARE(receiver.kept.size(), 1);
        QCOMPARE((*receiver.kept.find(RowKey{"KH", "1"}))[ToStation], QStringLiteral("OD"));
    }

    void copy_is_unchanged_by_later_writes()
    {
        RowMap original;
        put(original, make_row("KH", "1", "OD", "MY 1101"));
        put(original, make_row("OD", "2", "KH", "ME 1501"));
        const RowMap copy = original;
        const std::vector<RowMap::Entry> before = contents(copy);
        // A pointer into the copy, taken before the writes and read after them: it has to stay
        // valid and still show OD.
        const TrainRow *kept_row = copy.find(RowKey{"KH", "1"});

        // Replaces KH 1, adds AR 1, replaces OD 2, then replaces KH 1 a second time. That leaves
        // three keys in the original, while the copy stays at two.
        put(original, make_row("KH", "1", "AR", "MZ 1401"));
        put(original, make_row("AR", "1", "AR", "EA 3001"));
        put(original, make_row("OD", "2", "AR", "ME 1502"));
        put(original, make_row("KH", "1", "ES", "MZ 1402"));

        QCOMPARE(original.size(), 3);
        QCOMPARE(contents(copy), before);
        QCOMPARE(copy.size(), 2);
        QVERIFY(!copy.find(RowKey{"AR", "1"}));
        QCOMPARE((*kept_row)[ToStation], QStringLiteral("OD"));
        QCOMPARE((*copy.find(RowKey{"KH", "1"}))[LokBR], QStringLiteral("MY 1101"));
    }

    // The other direction: the copy replaces KH 1 and gains OD 1, and the original must show
    // neither change.
    void writing_to_a_copy_leaves_the_original()
    {
        RowMap original;
        put(original, make_row("KH", "1", "OD", "MY 1101"));
        RowMap copy = original;
        put(copy, make_row("KH", "1", "AR", "MZ 1401"));
        put(copy, make_row("OD", "1", "KH", "ME 1501"));
        QCOMPARE(original.size(), 1);
        QCOMPARE((*original.find(RowKey{"KH", "1"}))[ToStation], QStringLiteral("OD"));
        QCOMPARE(copy.size(), 2);
        QCOMPARE((*copy.find(RowKey{"KH", "1"}))[ToStation], QStringLiteral("AR"));
    }

    // Copying shares the rows, and a write replaces only the row it writes.
    void copies_share_their_rows()
    {
        RowMap original;
        for (int i = 0; i < 100; ++i)
            put(original, make_row("KH", QString::number(i), "OD", "MY 1101"));
        // Addresses are compared here, not contents: the same address means that the row was not
        // copied.
        const RowMap::Entry *first = &*original.begin();
        const RowMap copy = original;
        const RowMap copy_of_copy = copy;
        QCOMPARE(&*copy.begin(), first);
        QCOMPARE(&*copy_of_copy.begin(), first);

        // After this write KH 1 is a new row object in the original. The first entry and KH 2 are
        // still the ones shared with the copy, and both copies still share the old KH 1.
        put(original, make_row("KH", "1", "AR", "MZ 1401"));
        QCOMPARE(&*original.begin(), first);
        QCOMPARE(&*copy.begin(), first);
        QVERIFY(original.find(RowKey{"KH", "1"}) != copy.find(RowKey{"KH", "1"}));
        QCOMPARE(original.find(RowKey{"KH", "2"}), copy.find(RowKey{"KH", "2"}));
        QCOMPARE(copy.find(RowKey{"KH", "1"}), copy_of_copy.find(RowKey{"KH", "1"}));
    }

    void moved_from_map_is_empty()
    {
        RowMap original;
        put(original, make_row("KH", "1", "OD", "MY 1101"));
        const RowMap moved = std::move(original);
        QCOMPARE(moved.size(), 1);
        QVERIFY(original.empty()); // NOLINT(bugprone-use-after-move): moved-from maps are empty
        // A moved-from map must take new rows again, without reaching the map that now holds the
        // old ones.
        put(original, make_row("OD", "1", "KH", "ME 1501"));
        QCOMPARE(original.size(), 1);
        QCOMPARE(moved.size(), 1);
    }
};

// No widgets are used, but the queued delivery needs the event handling of the QCoreApplication
// made here.
QTEST_GUILESS_MAIN(TestRowMap)
#include "test_row_map.moc"
