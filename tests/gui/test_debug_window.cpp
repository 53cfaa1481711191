/*
 * Feeds JSON texts to a `DebugWidget` and checks the table it shows, the row map it emits and what
 * it writes to standard error. `message` builds a record from plain fields, `deliver` queues the
 * calls and runs the event loop until they are handled, and `line` reads a table row back for
 * comparison. An accepted record must give one emission and no error line, a rejected one the
 * reverse. Each test builds its own page from an empty configuration, so no rows carry over.
 */
#include "capture_output.h"
#include "debug_window.h"
#include "test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

namespace {

// `value` gives an empty text past the end of the list, so a short list still yields a record with
// every member present. A missing member has to be written as JSON by hand.
QString message(const QStringList &fields)
{
    QJsonObject object;
    for (int i = 0; i < column_count; ++i)
        object.insert(QLatin1String(COLUMNS[static_cast<size_t>(i)]), fields.value(i));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList line(const QTableWidget *table, int row)
{
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
    return cells;
}

// Empty parts are kept: `KH|3|||||` has six bars and so gives seven fields, one per column.
QStringList split(const char *fields)
{
    return QString::fromUtf8(fields).split(QLatin1Char('|'));
}

} // namespace

class TestDebugWindow : public QObject
{
    Q_OBJECT

    // Feeds every message through a real queued call, the way the feed does.
    void deliver(DebugWidget &page, const QStringList &messages)
    {
        // All calls are queued before the first is handled, and they are then handled in that
        // order. The slot is looked up by name at run time, so renaming it compiles but makes
        // `invokeMethod` return false here.
        for (const QString &text : messages)
            QVERIFY(QMetaObject::invokeMethod(&page, "process_row", Qt::QueuedConnection, Q_ARG(QString, text)));
        QCoreApplication::processEvents();
    }

private slots:
    void page_layout()
    {
        // Locals are destroyed in reverse order, so the page goes first, then the configuration it
        // was made from, then the user folder. The tests below keep the same order of declaration.
        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        DebugWidget page(config);
        auto *table = page.findChild<QTableWidget *>();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->columnCount(), 7);
        for (int c = 0; c < 7; ++c)
            QCOMPARE(table->horizontalHeaderItem(c)->text(), QLatin1String(COLUMNS[static_cast<size_t>(c)]));
        // With sorting on, QTableWidget may move a row as soon as an item in it is set, and the
        // row numbers the tests rely on would no longer hold.
        QVERIFY(!table->isSortingEnabled());
        QCOMPARE(page.findChild<QLabel *>()->text(), QStringLiteral("<h2>Debug: MQTT-data</h2>"));
    }

    void rows_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("lines");    // table lines, fields joined by |
        QTest::addColumn<QStringList>("map_keys"); // emitted map's keys in order, "station|track"
        QTest::addColumn<int>("emits");

        // `a` and `a_later` have the same origin and track, KH and 3, and so the same key; only
        // the departure differs. `b` has a key of its own.
        const QString a = message(split("KH|3|RO|1|12:04|12:31|V 200"));
        const QString a_later = message(split("KH|3|RO|1|12:10|12:31|V 200"));
        const QString b = message(split("OD|1|KH|2|12:20|12:50|MZ 1401"));
        QTest::newRow("first message") << QStringList{a} << QStringList{"KH|3|RO|1|12:04|12:31|V 200"}
                                       << QStringList{"KH|3"} << 1;
        // A repeat changes nothing in the table but is still emitted, hence one line and two
        // emissions.
        QTest::newRow("same message again")
            << QStringList{a, a} << QStringList{"KH|3|RO|1|12:04|12:31|V 200"} << QStringList{"KH|3"} << 2;
        // `b` is added between the two versions, so this also shows that a rewritten row keeps its
        // place above later ones.
        QTest::newRow("new departure rewrites in place")
            << QStringList{a, b, a_later} << QStringList{"KH|3|RO|1|12:10|12:31|V 200", "OD|1|KH|2|12:20|12:50|MZ 1401"}
            << QStringList{"KH|3", "OD|1"} << 3;
        QTest::newRow("other track is a new key")
            << QStringList{a, message(split("KH|4|RO|1|12:04|12:31|V 200"))}
            << QStringList{"KH|3|RO|1|12:04|12:31|V 200", "KH|4|RO|1|12:04|12:31|V 200"} << QStringList{"KH|3", "KH|4"}
            << 2;
        // Neither case nor leading zeros are evened out: `KH` and `kh`, `3` and `03` make three
        // separate rows.
        QTest::newRow("keys are exact text")
            << QStringList{message(split("KH|3|||||")), message(split("kh|3|||||")), message(split("KH|03|||||"))}
            << QStringList{"KH|3|||||", "kh|3|||||", "KH|03|||||"} << QStringList{"KH|3", "kh|3", "KH|03"} << 3;
        QTest::newRow("all fields empty")
            << QStringList{message(split("||||||"))} << QStringList{"||||||"} << QStringList{"|"} << 1;
        // A member that is present but null is accepted as empty text, while one that is absent
        // gets the whole record rejected.
        QTest::newRow("null member is an empty cell")
            << QStringList{R"({"FromStation":"KH","FromTrack":"1","ToStation":null,"ToTrack":"2","Depart":"",)"
                           R"("Arrive":"","LokBR":"E 10"})"}
            << QStringList{"KH|1||2|||E 10"} << QStringList{"KH|1"} << 1;
        // Kept as they are: the mark at the start of a text, NUL, and a
        // replacement character (what the decoder makes of a lone surrogate).
        const QString bom = QChar(0xFEFF) + QStringLiteral("KH");
        // The NUL is added as a QChar because it would end a C string. For the same reason the
        // record below is given as a list and not through `split`.
        const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("byte-order mark, NUL and U+FFFD kept")
            << QStringList{message({bom, "3", nul, QString(QChar(0xFFFD)), QString(QChar(0xFEFF)), "", "V 200"})}
            << QStringList{bom + "|3|" + nul + "|" + QChar(0xFFFD) + "|" + QChar(0xFEFF) + "||V 200"}
            << QStringList{bom + "|3"} << 1;
        // Text and other values meet in the same key: the number 3 gives the track `3`, just as
        // the text would. Arrays and objects are shown as compact JSON, and a member that is no
        // column is left out without an error.
        QTest::newRow("other values as their JSON text")
            << QStringList{R"({"FromStation":"KH","FromTrack":3,"ToStation":true,"ToTrack":1.5e300,)"
                           R"("Depart":[1,"a"],"Arrive":{"b":false},"LokBR":-0.25,"Extra":"ignored"})"}
            << QStringList{R"(KH|3|true|1.5e+300|[1,"a"]|{"b":false}|-0.25)"} << QStringList{"KH|3"} << 1;
        // The key must be made from the last value too: OD is overridden by KH, so the first row
        // is filed under KH|3 and no OD row appears. In the second record an array gives way to a
        // text.
        QTest::newRow("repeated member takes its last value")
            << QStringList{R"({"FromStation":"OD","FromTrack":"3","ToStation":"RO","ToTrack":"1","Depart":"",)"
                           R"("Arrive":"","LokBR":"","FromStation":"KH"})",
                           R"({"FromStation":"KH","FromTrack":"4","ToStation":"RO","ToTrack":"1","Depart":[],)"
                           R"("Arrive":"","LokBR":"","Depart":"12:04"})"}
            << QStringList{"KH|3|RO|1|||", "KH|4|RO|1|12:04||"} << QStringList{"KH|3", "KH|4"} << 2;
        // A rejected record must not keep the ones queued behind it from being handled.
        QTest::newRow("not json, then valid") << QStringList{QStringLiteral("{not json"), a}
                                              << QStringList{"KH|3|RO|1|12:04|12:31|V 200"} << QStringList{"KH|3"} << 1;
        QTest::newRow("not an object") << QStringList{QStringLiteral("[1,2]")} << QStringList{} << QStringList{} << 0;
        // The first record lacks `LokBR`. Its key KH|1 must not show up in the map or the table,
        // so nothing may be stored before all members are found.
        QTest::newRow("missing member")
            << QStringList{R"({"FromStation":"KH","FromTrack":"1","ToStation":"RO","ToTrack":"2","Depart":"",)"
                           R"("Arrive":""})",
                           a}
            << QStringList{"KH|3|RO|1|12:04|12:31|V 200"} << QStringList{"KH|3"} << 1;
    }
    void rows()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, map_keys);
        QFETCH(int, emits);

        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        DebugWidget page(config);
        auto *table = page.findChild<QTableWidget *>();
        int emitted = 0;
        QStringList last_keys;
        // Sender and receiver share a thread, so this runs inside the emission and sees the page's
        // own map, not a copy; the address check relies on that. The keys are cleared each time,
        // so only those of the last emission are left to compare.
        connect(&page, &DebugWidget::rowDataUpdated, this, [&](const RowMap &map) {
            ++emitted;
            QCOMPARE(&map, &page.row_data());
            last_keys.clear();
            for (const auto &entry : map)
                last_keys << entry.first.from_station + "|" + entry.first.from_track;
        });
        // Has to exist before the delivery, or the error lines would be written before anything
        // captures them.
        CapturedOutput err(stderr);
        deliver(page, messages);

        QCOMPARE(emitted, emits);
        QCOMPARE(last_keys, map_keys);
        QCOMPARE(table->rowCount(), lines.size());
        for (int r = 0; r < lines.size(); ++r)
            QCOMPARE(line(table, r).join(QLatin1Char('|')), lines[r]);
        for (const auto &entry : page.row_data()) {
            // The closing bar marks the end of the track, so that KH|3 is not found in a line for
            // KH|30.
            const QStringList expected = lines.filter(entry.first.from_station + "|" + entry.first.from_track + "|");
            QVERIFY(!expected.isEmpty());
        }
        // Each message either emits or writes one line. With one bad and one good message, 2 - 1 =
        // 1 line is expected; when all are good there must be none.
        const int failures = messages.size() - emits;
        QCOMPARE(err.text().count('\n'), failures);
    }

    // Bad input is one line on standard error, with the beginning that names
    // what was wrong, and leaves the table as it was.
    void bad_input_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("beginning");

        QTest::newRow("not json") << QStringLiteral("{not json") << QByteArray("process_row: ugyldig JSON (");
        QTest::newRow("empty") << QString() << QByteArray("process_row: ugyldig JSON (");
        // The object is complete before the `x`, so this demands that the whole text is one JSON
        // value, not merely that it begins with one.
        QTest::newRow("text after the object")
            << message(split("KH|3|RO|1|||")) + "x" << QByteArray("process_row: ugyldig JSON (");
        // In a raw string the escape reaches the parser as written. D800 is the first half of a
        // pair with no second half, and the text is refused as JSON before any missing member is
        // looked for.
        QTest::newRow("lone surrogate escape")
            << QStringLiteral(R"({"FromStation":"\ud800"})") << QByteArray("process_row: ugyldig JSON (");
        // The brackets balance, so depth is the only thing wrong with the syntax. The enclosing
        // object adds a level, which makes the nesting `max_record_depth` + 1.
        QTest::newRow("nested too deep") << QStringLiteral(R"({"FromStation":)") + QString(max_record_depth, '[') +
                                                QString(max_record_depth, ']') + "}"
                                         << QByteArray("process_row: ugyldig JSON (");
        // This message is compared to its line end, while the JSON ones stop at the parenthesis,
        // after which the details vary.
        QTest::newRow("array") << QStringLiteral("[1,2]") << QByteArray("process_row: JSON er ikke et objekt\n");
        // A bare text or null gets the JSON message, not the one about objects; only an array gets
        // that one.
        QTest::newRow("text") << QStringLiteral(R"("KH")") << QByteArray("process_row: ugyldig JSON (");
        QTest::newRow("null") << QStringLiteral("null") << QByteArray("process_row: ugyldig JSON (");
        // All seven members are missing, but only the first column is named, so the error stays a
        // single line.
        QTest::newRow("first member missing")
            << QStringLiteral("{}") << QByteArray("process_row: feltet FromStation mangler\n");
        // Member names are matched with case: `lokbr` does not count as `LokBR`.
        QTest::newRow("last member missing")
            << QStringLiteral(R"({"FromStation":"KH","FromTrack":"1","ToStation":"RO","ToTrack":"2","Depart":"",)"
                              R"("Arrive":"","lokbr":""})")
            << QByteArray("process_row: feltet LokBR mangler\n");
        // `FromTrack` holds an array, which is a usable value, so the error must name the absent
        // `Arrive` instead.
        QTest::newRow("member missing beside an array")
            << QStringLiteral(R"({"FromStation":"KH","FromTrack":[1],"ToStation":"RO","ToTrack":"2","Depart":"",)"
                              R"("LokBR":""})")
            << QByteArray("process_row: feltet Arrive mangler\n");
    }
    void bad_input()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, beginning);

        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        DebugWidget page(config);
        auto *table = page.findChild<QTableWidget *>();
        // Puts one good row in place before the counter and the capture are set up, so that its
        // emission is not counted and any damage from the bad text can be seen.
        deliver(page, {message(split("KH|3|RO|1|12:04|12:31|V 200"))});
        int emitted = 0;
        connect(&page, &DebugWidget::rowDataUpdated, this, [&] { ++emitted; });
        CapturedOutput err(stderr);
        deliver(page, {text});

        const QByteArray written = err.text();
        // A failure prints what was written. The checks after it require exactly one line, with
        // its end, so details from the parser may not break over several lines.
        QVERIFY2(written.startsWith(beginning), written.constData());
        QCOMPARE(written.count('\n'), 1);
        QVERIFY(written.endsWith('\n'));
        QCOMPARE(emitted, 0);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(line(table, 0).join(QLatin1Char('|')), QStringLiteral("KH|3|RO|1|12:04|12:31|V 200"));
        QCOMPARE(page.row_data().size(), 1);
    }

    void items_are_reused_and_edits_last_until_rewritten()
    {
        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        DebugWidget page(config);
        auto *table = page.findChild<QTableWidget *>();
        const QString first = message(split("KH|3|RO|1|12:04|12:31|V 200"));
        deliver(page, {first});
        // The pointer is kept to show later that the cell still has the same item, not a new one
        // with the right text.
        QTableWidgetItem *depart = table->item(0, Depart);
        depart->setText(QStringLiteral("redigeret"));
        deliver(page, {first});
        // The repeated record equals the stored row, so the cell is left alone and the edit stays.
        // The stored row never saw the edit and still says 12:04.
        QCOMPARE(table->item(0, Depart)->text(), QStringLiteral("redigeret"));
        QCOMPARE(page.row_data().find({"KH", "3"})->operator[](Depart), QStringLiteral("12:04"));
        deliver(page, {message(split("KH|3|RO|1|12:05|12:31|V 200"))});
        // Comes before `depart` is read again: had the item been replaced, the pointer could be
        // dangling, and a failed QCOMPARE leaves the function first. The departure went from 12:04
        // to 12:05, so now the cell is written and the edit is lost.
        QCOMPARE(table->item(0, Depart), depart);
        QCOMPARE(depart->text(), QStringLiteral("12:05"));
    }
};

// Widgets need a QApplication, which this macro creates; the variants without a GUI would not do.
QTEST_MAIN(TestDebugWindow)
#include "test_debug_window.moc"
