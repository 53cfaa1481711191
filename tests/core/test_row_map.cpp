// The row map as a value: a kept copy outlives the map it came from and does
// not change with it, and its station index gives what a full scan gives.

#include "row_map.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// Only the origin, its track, the destination and the engine vary; the other three fields are
// fixed. Tests tell an old version of a row from a new one by the destination or by `LokBR`.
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

// The key comes from the row itself, so a second row with the same origin station and track
// replaces the first instead of adding one.
void put(RowMap &map, const TrainRow &row)
{
    map.insert_or_assign(row_key(row), row);
}

// Copies the entries out by value in map order, so the result can serve as a record of the map
// before later writes.
std::vector<RowMap::Entry> contents(const RowMap &map)
{
    return std::vector<RowMap::Entry>(map.begin(), map.end());
}

// The rows of `station` the way the board found them before the index: every
// row in map order whose origin or destination it is.
std::vector<RowMap::Entry> scan(const std::vector<RowMap::Entry> &entries, const QString &station)
{
    std::vector<RowMap::Entry> rows;
    for (const RowMap::Entry &entry : entries) {
        // One condition covers both ends, so a row that starts and ends at the same station is
        // listed once, not twice. The index has to agree: AR to AR is one row for AR.
        if (entry.second[FromStation] == station || entry.second[ToStation] == station)
            rows.push_back(entry);
    }
    return rows;
}

// The index hands out pointers to entries. Copying what they point to lets the result be compared
// with `scan` by value, and since the order is kept, the comparison covers the order too.
std::vector<RowMap::Entry> indexed(const RowMap &map, const QString &station)
{
    std::vector<RowMap::Entry> rows;
    for (const RowMap::Entry *entry : map.rows_for_station(station))
        rows.push_back(*entry);
    return rows;
}

// Holds what it is given the way the board does.
class Receiver : public QObject
{
    Q_OBJECT

public:
    RowMap kept;

public slots:
    // The reference is only good during the call; the assignment is what lets the rows live on in
    // `kept`.
    void take(const RowMap &map) { kept = map; }
};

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
    // Qt Test runs this before the test functions. A queued signal has to copy its argument into
    // an event, for which Qt must know the type.
    void initTestCase() { qRegisterMetaType<RowMap>(); }

    void kept_copy_outlives_the_original()
    {
        Receiver receiver;
        {
            // The inner block destroys the map before anything is checked, so rows that still
            // belonged to it would be gone by then.
            auto original = std::make_unique<RowMap>();
            put(*original, make_row("KH", "1", "OD", "MY 1101"));
            put(*original, make_row("OD", "2", "KH", "ME 1501"));
            receiver.take(*original);
        }
        QCOMPARE(receiver.kept.size(), 2);
        const TrainRow *row = receiver.kept.find(RowKey{"KH", "1"});
        QVERIFY(row);
        QCOMPARE((*row)[LokBR], QStringLiteral("MY 1101"));
        // OD is the destination of the first row and the origin of the second, so the index must
        // list both.
        QCOMPARE(receiver.kept.rows_for_station("OD").size(), size_t(2));
    }

    // A queued call delivers a copy that Qt destroys after the slot returns.
    void queued_delivery_is_kept()
    {
        Sender sender;
        Receiver receiver;
        // Both objects live on this thread, where the default connection would call the slot
        // directly. Asking for a queued one puts a copy of the map in an event.
        connect(&sender, &Sender::updated, &receiver, &Receiver::take, Qt::QueuedConnection);
        {
            // This map is gone before `processEvents` delivers the call, so the slot can only be
            // reading the copy held by the event.
            RowMap temporary;
            put(temporary, make_row("KH", "1", "OD", "MY 1101"));
            emit sender.updated(temporary);
        }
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
        // Pointers into the copy, taken before the writes below. They must still lead to the old
        // rows afterwards, so a write to the original may neither move nor change an entry the
        // copy uses.
        const TrainRow *kept_row = copy.find(RowKey{"KH", "1"});
        const std::vector<const RowMap::Entry *> kept_od = copy.rows_for_station("OD");

        // Four writes, three keys: KH/1 goes to AR and later to ES, AR/1 is new, and OD/2 turns
        // from KH to AR. The original ends with 3 rows, of which AR/1 and OD/2 touch AR. KH/1 must
        // have left the AR list again with the last write.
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
        QCOMPARE(kept_od.size(), size_t(2));
        QCOMPARE(kept_od[0]->second[LokBR], QStringLiteral("MY 1101"));
        QCOMPARE(indexed(copy, "OD"), scan(before, "OD"));
        QCOMPARE(indexed(copy, "KH"), scan(before, "KH"));
        QVERIFY(copy.rows_for_station("AR").empty());
        QCOMPARE(indexed(original, "AR").size(), size_t(2));
    }

    void writing_to_a_copy_leaves_the_original()
    {
        RowMap original;
        put(original, make_row("KH", "1", "OD", "MY 1101"));
        RowMap copy = original;
        // The other direction: replacing KH/1 and adding OD/1 in the copy gives it two rows for
        // KH, one by origin and one by destination, while the original keeps its single row to OD.
        put(copy, make_row("KH", "1", "AR", "MZ 1401"));
        put(copy, make_row("OD", "1", "KH", "ME 1501"));
        QCOMPARE(original.size(), 1);
        QCOMPARE((*original.find(RowKey{"KH", "1"}))[ToStation], QStringLiteral("OD"));
        QVERIFY(original.rows_for_station("AR").empty());
        QCOMPARE(copy.size(), 2);
        QCOMPARE((*copy.find(RowKey{"KH", "1"}))[ToStation], QStringLiteral("AR"));
        QCOMPARE(copy.rows_for_station("KH").size(), size_t(2));
    }

    // Copying shares the rows, and a write replaces only the row it writes.
    void copies_share_their_rows()
    {
        RowMap original;
        for (int i = 0; i < 100; ++i)
            put(original, make_row("KH", QString::number(i), "OD", "MY 1101"));
        // The address of the entry, not its value: equal addresses below prove that the maps share
        // one entry, where equal values would also fit a deep copy.
        const RowMap::Entry *first = &*original.begin();
        const RowMap copy = original;
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the subject
        const RowMap copy_of_copy = copy;
        QCOMPARE(&*copy.begin(), first);
        QCOMPARE(&*copy_of_copy.begin(), first);

        // Writes KH/1, which is not the first entry, so the first must keep its address in both
        // maps. KH/1 itself gets a new entry in the original only; the two copies go on sharing
        // the old one, and KH/2 is still common to all.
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
        // A moved-from map must also be usable again, and filling it must not reach the map that
        // took its rows.
        put(original, make_row("OD", "1", "KH", "ME 1501"));
        QCOMPARE(original.size(), 1);
        QCOMPARE(moved.size(), 1);
    }

    // Inserts and replacements at random, with rows moving between stations
    // and copies kept on the way: the index of the map and of every copy gives
    // the rows a full scan gives, in the same order.
    void station_index_matches_a_full_scan_data()
    {
        // With `key_from_row` true the key is the row's own origin and track, so a replacement can
        // only change the destination. With it false the key is drawn separately from 40 values,
        // so a replacement can change the origin as well, and the index must drop the row from
        // both old stations.
        QTest::addColumn<bool>("key_from_row");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("keyed by origin, seed 1") << true << 1u;
        QTest::newRow("keyed by origin, seed 2") << true << 2u;
        QTest::newRow("keys apart from the row") << false << 3u;
    }
    void station_index_matches_a_full_scan()
    {
        QFETCH(bool, key_from_row);
        QFETCH(unsigned, seed);
        const QStringList stations{"KH", "OD", "AR", "ES", "Ålborg", ""};
        std::mt19937 random(seed);
        // Gives 0 to n - 1, so `n` must not be 0. The seed is fixed per data row, so a failure
        // comes back when the same build runs again.
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

        RowMap map;
        // The expected contents, built the simple way: a new key goes at the end and a known key
        // is overwritten where it stands. The map must keep this same order.
        std::vector<RowMap::Entry> model;
        // Each copy is stored with the model as it was at that moment, so later writes to `map`
        // that leak into a copy show up as a difference.
        std::vector<std::pair<RowMap, std::vector<RowMap::Entry>>> copies;
        // A failing QCOMPARE in here returns from the lambda only, not from the test; the loop
        // therefore asks `currentTestFailed` after the checks.
        const auto check = [&](const RowMap &checked, const std::vector<RowMap::Entry> &expected) {
            QCOMPARE(contents(checked), expected);
            for (const QString &station : stations)
                QCOMPARE(indexed(checked, station), scan(expected, station));
            QVERIFY(checked.rows_for_station("nowhere").empty());
        };

        for (int step = 0; step < 3000; ++step) {
            // The step number goes in as `LokBR`, so no two written rows are equal and an outdated
            // row cannot pass for the current one.
            const TrainRow row = make_row(stations[pick(stations.size())], QString::number(pick(12)),
                                          stations[pick(stations.size())], QString::number(step));
            // At most 6 x 12 = 72 different keys, or 40 when drawn apart from the row, so over
            // 3000 steps nearly all writes are replacements.
            const RowKey key = key_from_row ? row_key(row) : RowKey{QString::number(pick(40)), QString()};
            map.insert_or_assign(key, row);
            const auto known = std::find_if(model.begin(), model.end(),
                                            [&](const RowMap::Entry &entry) { return entry.first == key; });
            if (known == model.end())
                model.emplace_back(key, row);
            else
                known->second = row;
            if (step % 97 == 0)
                copies.emplace_back(map, model);
            // Dropping copies at random tests that rows shared with a destroyed copy survive in
            // the others. The check for empty also keeps `pick` from dividing by zero. At step 0
            // the copy just added is dropped at once.
            if (step % 61 == 0 && !copies.empty())
                copies.erase(copies.begin() + pick(static_cast<int>(copies.size())));
            // Every tenth step is checked, and step 2999 as well, since the last write would
            // otherwise go unchecked.
            if (step % 10 == 0 || step == 2999) {
                check(map, model);
                for (const auto &[copy, expected] : copies)
                    check(copy, expected);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

// Needs no window, but the queued delivery needs the QCoreApplication that this macro creates.
QTEST_GUILESS_MAIN(TestRowMap)
#include "test_row_map.moc"
