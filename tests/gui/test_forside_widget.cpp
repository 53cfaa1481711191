/*
 * Feeds train messages to a station board widget and checks what its two tables, station selector,
 * picture cells and stored layout then show. A message starts as a '|' separated string, becomes
 * JSON and reaches the row table's process_row as a queued call; the signal rowDataUpdated hands
 * the row map on to the board, which rebuilds its tables when the event loop runs. A test must
 * therefore run the loop, or change the station, before it reads a table. Board and FramedBoard
 * wire these widgets together without and with a window around them, while a few tests use the
 * whole main window. The picture tests also depend on file times, because a picture file changed
 * just now is not kept between rebuilds.
 */
#include "built_program.h"
#include "capture_output.h"
#include "config_document.h"
#include "debug_window.h"
#include "forside_widget.h"
#include "locomotive_picture.h"
#include "main.h"
#include "modal_boxes.h"
#include "project_fixture.h"
#include "settings_window.h"
#include "test_env.h"
#include "text_util.h"
#include "unprivileged.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <random>

namespace {

using Sizes = QVector<int>;

ConfigDocument parse(const char *json)
{
    return ConfigDocument::parse(json);
}

// One train message, fields separated by '|' in the order of COLUMNS.
QString message(const QString &fields)
{
    // Fields missing at the end become empty strings, because value(i) gives an empty string past
    // the end of the list. Empty fields between separators are kept by split, so "||||||" yields
    // seven empty values and not none.
    const QStringList values = fields.split(QLatin1Char('|'));
    QJsonObject object;
    for (int i = 0; i < column_count; ++i)
        object.insert(QLatin1String(COLUMNS[static_cast<size_t>(i)]), values.value(i));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One train row, fields separated by '|' in the order of COLUMNS.
TrainRow train_row(const QString &fields)
{
    // The same splitting as in message(), but straight into a row, for tests that hand the board a
    // map without going through the row table.
    const QStringList values = fields.split(QLatin1Char('|'));
    TrainRow row;
    for (int i = 0; i < column_count; ++i)
        row[i] = values.value(i);
    return row;
}

QStringList column(const QTableWidget *table, int col)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, col) ? table->item(row, col)->text() : QStringLiteral("<none>"));
    return texts;
}

// A table's text cells, line by line.
QStringList lines_of(const QTableWidget *table)
{
    QStringList lines;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        // Only the first four columns hold text items. The fifth holds a cell widget with the
        // picture and is read by pictures() instead.
        for (int col = 0; col < 4; ++col)
            cells << (table->item(row, col) ? table->item(row, col)->text() : QStringLiteral("<none>"));
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

// The lines a board table shows for `station`, from a scan of the whole map:
// its rows in the map's order, then in track order.
QStringList full_scan(const RowMap &map, const QString &station, bool departures)
{
    // A plain second way to the same result, for comparison with the board: it looks at every row
    // of the map and joins the fields in the format of lines_of(), so that the two lists can be
    // compared directly. The first field of each entry is the track, which the sort below uses.
    QVector<QStringList> entries;
    for (const RowMap::Entry &entry : map) {
        const TrainRow &row = entry.second;
        // The departure table belongs to the station a train leaves, the arrival table to the one
        // it goes to. For "KH|3|RO|1|12:04|12:31|V 200" the departures of KH get "3|RO|12:04|V
        // 200" and the arrivals of RO get "1|KH|12:31|V 200".
        if (row[departures ? FromStation : ToStation] != station)
            continue;
        entries.push_back({row[departures ? FromTrack : ToTrack], row[departures ? ToStation : FromStation],
                           row[departures ? Depart : Arrive], row[LokBR]});
    }
    // The sort must be stable: rows on the same track compare equal and have to stay in the map's
    // order, which std::sort would not promise.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QStringList &a, const QStringList &b) { return compare_code_points(a[0], b[0]) < 0; });
    QStringList lines;
    for (const QStringList &entry : entries)
        lines << entry.join(QLatin1Char('|'));
    return lines;
}

// Messages over few stations and tracks, so that keys come again and rows
// move between stations, some to their own station.
QStringList random_messages(int count, unsigned seed)
{
    // A fixed seed makes std::mt19937 give the same numbers in each run, so a failure can be
    // repeated with the same messages.
    std::mt19937 random(seed);
    const QStringList stations{"KH", "RO", "OD", "AB"};
    // Four stations with five departure tracks give only 20 pairs, so a few hundred messages meet
    // the same pair many times, with a new destination, track, time and locomotive.
    const auto pick = [&](const QStringList &from) { return from[static_cast<int>(random() % from.size())]; };
    QStringList messages;
    for (int i = 0; i < count; ++i)
        messages << QStringLiteral("%1|%2|%3|%4|12:%5|13:%5|V %6")
                        .arg(pick(stations))
                        .arg(random() % 5)
                        .arg(pick(stations))
                        .arg(random() % 3)
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(random() % 7);
    return messages;
}

// Finds the label inside the frame of a picture cell. A null cell, as cellWidget() returns for a
// row without a widget, gives null and not a crash, and the two functions below rely on that.
QLabel *picture_label(QWidget *cell)
{
    return cell ? cell->findChild<QLabel *>() : nullptr;
}

// Gives a null pixmap both when there is no cell and when the cell shows a text, so a caller that
// must tell these apart uses shown().
QPixmap pixmap_of(QWidget *cell)
{
    const QLabel *label = picture_label(cell);
    return label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
}

// What a picture cell shows: the tooltip path for a picture, else its text.
QString shown(QWidget *cell)
{
    const QLabel *label = picture_label(cell);
    if (!label)
        return QStringLiteral("<no cell>");
    if (!label->pixmap(Qt::ReturnByValue).isNull())
        return label->toolTip();
    return label->text();
}

// The picture column is number 4, after the four text columns. An empty list means that the table
// has no rows.
QStringList pictures(const QTableWidget *table)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << shown(table->cellWidget(row, 4));
    return texts;
}

Sizes widths(const QTableWidget *table)
{
    Sizes result;
    for (int c = 0; c < table->columnCount(); ++c)
        result << table->columnWidth(c);
    return result;
}

// The file name's suffix decides the format. A failure ends the program with qFatal, since QVERIFY
// returns without a value and so cannot stand in a function that returns one.
QString save_picture(const QString &path, const QImage &image)
{
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The default format has no alpha channel, so the image is opaque. A test that needs transparency
// must ask for another format or make its own image.
QImage filled(QSize size, const QColor &colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// Truncates and writes the file that is already there, so a file rewritten this way keeps its
// identity in the file system. The "rewrite" change below differs from "replace" in just this.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Encodes in memory, so that a test can cut or alter the bytes before they reach a file, or
// compare the sizes of two encoded images.
QByteArray encoded(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot encode %s", format);
    return buffer.data();
}

// An image with detail all over, so that each part of its file matters.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Blocks 3 pixels wide and 5 high alternate between white and a colour that changes with the
    // position. At x = 4, y = 0 the sum 1 + 0 is odd and gives white; at x = 0, y = 0 it is even
    // and gives the colour (0, 0, 90).
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, (x / 3 + y / 5) % 2 ? Qt::white : QColor(x % 256, y % 256, 90));
    return image;
}

// The CRC-32 that the PNG format demands at the end of each chunk, worked out bit by bit. Without
// a right checksum a decoder could turn the file down for that alone, before the declared size
// matters.
quint32 png_crc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast goes through quint8 because char may be signed: a byte such as 0x89 would
        // otherwise be extended with ones and change the upper 24 bits of the sum as well.
        crc ^= static_cast<quint8>(c);
        // Subtracting the lowest bit from zero gives a mask of all ones when the bit is set and
        // zero when it is not, so the polynomial is applied only when a one is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG and JPEG store their numbers with the highest byte first, whatever the machine's own order.
// The value 300 becomes the bytes 0, 0, 1, 44.
QByteArray big_endian(quint32 value)
{
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// A well-formed PNG header that declares `size`, followed by a few bytes of image data.
QByteArray png_declaring(QSize size)
{
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        // The length counts the data alone, while the checksum covers type and data but not the
        // length.
        return big_endian(static_cast<quint32>(data.size())) + type + data + big_endian(png_crc(type + data));
    };
    // After width and height come five single bytes: 8 bits per channel, colour type 6 for red,
    // green, blue and alpha, then compression, filter and interlace method 0. The explicit length
    // of 5 is needed because the bytes hold zeros, at which a plain string would end. Four bytes a
    // pixel make 20000 x 20000 come to 1.6 GB.
    const QByteArray header = big_endian(static_cast<quint32>(size.width())) +
                              big_endian(static_cast<quint32>(size.height())) + QByteArray("\x08\x06\0\0\0", 5);
    // qCompress puts four bytes with the uncompressed length before the zlib stream. PNG wants the
    // bare stream, so mid(4) drops them.
    return QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) +
           chunk("IDAT", qCompress(QByteArray(64, 0)).mid(4)) + chunk("IEND", QByteArray());
}

// A small JPEG whose frame header declares `size`.
QByteArray jpeg_declaring(QSize size)
{
    QByteArray bytes = encoded(filled(QSize(16, 16), Qt::red), "JPG");
    // Looks for the marker FF C0, which starts the frame header of a baseline JPEG. The explicit
    // length keeps the search to exactly these two bytes.
    const int frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        qFatal("no frame header");
    // After the two marker bytes come two bytes of length and one of precision, so the height
    // stands at offset 5 and the width at offset 7. Both have 16 bits: right(2) takes the low half
    // of the number, and a side above 65535 would be cut short.
    bytes.replace(frame + 5, 2, big_endian(static_cast<quint32>(size.height())).right(2));
    bytes.replace(frame + 7, 2, big_endian(static_cast<quint32>(size.width())).right(2));
    return bytes;
}

// Sets a file's modification time an hour back, as for a picture that has lain
// in the project folder for a while (one changed just now is not kept).
void set_an_hour_old(const QString &path, const QDateTime &when = QDateTime::currentDateTime().addSecs(-3600))
{
    QFile file(path);
    // setFileTime works on an open file. ReadWrite opens it without emptying it, where WriteOnly
    // alone would truncate the picture whose time is to be set.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of %s", qPrintable(path));
}

// The changes of a picture file that the cache tests share: rewritten in
// place or replaced by another file, both with the stored time kept, or
// removed. Other changes are the caller's; false when a step failed.
bool change_picture_file(const QString &change, const QString &file, const QByteArray &bytes,
                         const QDateTime &stored_time)
{
    if (change == QLatin1String("rewrite")) {
        // The bytes change while the file stays the same one. With its old time put back below,
        // and bytes of equal length from the caller, neither size nor modification time tells of
        // the change.
        write_bytes(file, bytes);
    } else if (change == QLatin1String("replace")) {
        // QSaveFile writes to a temporary file and renames it over the old one at commit, so the
        // path afterwards names another file, even when its bytes are the same.
        QSaveFile replacement(file);
        if (!replacement.open(QIODevice::WriteOnly) || replacement.write(bytes) != bytes.size() ||
            !replacement.commit())
            return false;
    } else if (change == QLatin1String("remove")) {
        // Returns at once, because there is no file left whose time could be set.
        return QFile::remove(file);
    } else {
        // A change this function does not know leaves the file and its time alone and counts as
        // success, so that callers can pass "none", "folder", "text" or "unreadable" and do the
        // rest themselves.
        return true;
    }
    set_an_hour_old(file, stored_time);
    return true;
}

// The program's own diagnostic lines in captured output.
QList<QByteArray> diagnostics_lines(const QByteArray &output)
{
    // Keeps only lines with the program's own prefix, since image libraries can write warnings
    // into the same output. The lines come without their line breaks.
    QList<QByteArray> lines;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("[DEBUG] "))
            lines << line;
    return lines;
}

// A null pixmap gives an invalid colour, which equals none of the colours the tests expect. For a
// picture of 40 x 30 the pixel read is (20, 15).
QColor centre_colour(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The row table, and a board connected to it as the main window connects them.
struct Board
{
    explicit Board(ConfigDocument initial) : config(std::move(initial)), debug(config), board(config, &debug)
    {
        // All objects live in one thread, so the signal calls the board directly from within
        // process_row. Only the board's rebuild waits for the event loop.
        QObject::connect(&debug, &DebugWidget::rowDataUpdated, &board, &ForsideWidget::update_from_debug);
    }

    // Each message reaches the row table as a queued call, as the feed sends it;
    // then the event loop runs once more, for the board's rebuild.
    void deliver(const QStringList &fields)
    {
        for (const QString &f : fields)
            QMetaObject::invokeMethod(&debug, "process_row", Qt::QueuedConnection, Q_ARG(QString, message(f)));
        // Runs the calls queued for the row table and nothing else, so every message is in the map
        // before the board's rebuild gets its turn in the next line. With an empty list the
        // function just lets waiting work finish.
        QCoreApplication::sendPostedEvents(&debug, QEvent::MetaCall);
        QCoreApplication::processEvents();
    }

    // The widgets are found by object name. A changed name in the board would give null here and
    // crash the tests that use the pointer.
    QComboBox *combo() const { return board.findChild<QComboBox *>(QStringLiteral("station_combo")); }
    QTableWidget *departures() const { return board.findChild<QTableWidget *>(QStringLiteral("departure_table")); }
    QTableWidget *arrivals() const { return board.findChild<QTableWidget *>(QStringLiteral("arrival_table")); }

    // The order of these members matters: the board sees later changes of config and is given a
    // pointer to debug, so both must be built before it and destroyed after it.
    ConfigDocument config;
    DebugWidget debug;
    ForsideWidget board;
};

// A board placed in a window's tab widget, as the main window places it.
struct FramedBoard
{
    explicit FramedBoard(ConfigDocument initial) : config(std::move(initial)), debug(config)
    {
        // The size is set before the layout is restored. A test that still finds 1400 x 900 thus
        // knows that no stored window size was applied.
        window.resize(1400, 900);
        auto *tabs = new QTabWidget(&window);
        window.setCentralWidget(tabs);
        board = new ForsideWidget(config, &debug);
        tabs->addTab(board, QStringLiteral("Forside"));
        // Comes after addTab, because the stored window size goes to the window around the board,
        // and there is none before the board sits in the tab widget.
        board->restore_layout();
    }

    QTableWidget *departures() const { return board->findChild<QTableWidget *>(QStringLiteral("departure_table")); }
    QTableWidget *arrivals() const { return board->findChild<QTableWidget *>(QStringLiteral("arrival_table")); }

    ConfigDocument config;
    DebugWidget debug;
    // Declared after config and debug so that it is destroyed first. The tab widget owns the
    // board, which therefore goes while the two objects it was given still exist.
    QMainWindow window;
    ForsideWidget *board = nullptr;
};

// The width of a column that nobody set depends on style and platform, so it is asked of a fresh
// table and not written as a number.
int default_width()
{
    return QTableWidget(0, 5).horizontalHeader()->defaultSectionSize();
}

} // namespace

// Each test function builds its own board or window, so no widget outlives its test. What they
// share is the picture folder and one opaque picture, made once, and a user folder that is new for
// each run of a function.
class TestForsideWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUserFolder> user;
    // Kept for the whole test class, so file names have to differ between tests that write
    // different pictures. Tests that change or remove a file make a directory of their own.
    QTemporaryDir folder;
    QString opaque_png;

    QString path(const QString &name) const { return folder.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        // 300 x 200 pixels, which fit into the 96 x 96 box as 96 x 64. The high DPI test counts on
        // these numbers.
        opaque_png = save_picture(path(QStringLiteral("opaque.png")), filled(QSize(300, 200), Qt::darkGreen));
    }
    // Qt Test calls init before, and cleanup after, each test function and each of its data rows,
    // so settings written by one row are not met by the next.
    void init() { user = std::make_unique<TestUserFolder>(); }
    void cleanup() { user.reset(); }

    // ---- Station selector

    void selector_texts_data()
    {
        // The expected text joins the short and long name with " - " when both are there, and is
        // just the one that exists when the other is missing or empty. first_short and first_long
        // describe the entry selected at the start and are not looked at when the selector is
        // empty.
        QTest::addColumn<QByteArray>("stationer");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("first_short");
        QTest::addColumn<QString>("first_long");
        QTest::newRow("short and long") << QByteArray(R"([{"StationKort":"KH","StationLang":"Central"}])")
                                        << QStringList{"KH - Central"} << "KH"
                                        << "Central";
        QTest::newRow("short only") << QByteArray(R"([{"StationKort":"KH"}])") << QStringList{"KH"} << "KH"
                                    << "";
        QTest::newRow("long only") << QByteArray(R"([{"StationKort":"","StationLang":"Central"}])")
                                   << QStringList{"Central"} << ""
                                   << "Central";
        // An entry without names, and even one that is not an object, still takes a place in the
        // selector with an empty text. The list of two therefore gives two items.
        QTest::newRow("neither") << QByteArray(R"([{}, 7])") << QStringList{"", ""} << ""
                                 << "";
        QTest::newRow("duplicates and order")
            << QByteArray(R"([{"StationKort":"RO","StationLang":"Roskilde"},{"StationKort":"KH"},)"
                          R"({"StationKort":"RO","StationLang":"Roskilde"}])")
            << QStringList{"RO - Roskilde", "KH", "RO - Roskilde"} << "RO"
            << "Roskilde";
        QTest::newRow("danish letters") << QByteArray(R"([{"StationKort":"Kø","StationLang":"Køge Å"}])")
                                        << QStringList{"Kø - Køge Å"} << "Kø"
                                        << "Køge Å";
        // A value that is no list gives an empty selector and no current station. This must not be
        // mixed up with a selected station whose names are empty.
        QTest::newRow("not a list") << QByteArray(R"({"StationKort":"KH"})") << QStringList{} << ""
                                    << "";
    }
    void selector_texts()
    {
        QFETCH(QByteArray, stationer);
        QFETCH(QStringList, texts);
        QFETCH(QString, first_short);
        QFETCH(QString, first_long);
        ConfigDocument config = ConfigDocument::object();
        config["stationer"] = ConfigDocument::parse(stationer.constData());
        Board b(config);
        QStringList items;
        for (int i = 0; i < b.combo()->count(); ++i)
            items << b.combo()->itemText(i);
        QCOMPARE(items, texts);
        const std::optional<StationEntry> station = b.board.current_station();
        // There is a current station exactly when the selector has an item, and it is then the
        // first one.
        QCOMPARE(station.has_value(), !texts.isEmpty());
        if (station) {
            QCOMPARE(b.combo()->currentIndex(), 0);
            QCOMPARE(station->StationKort, first_short);
            QCOMPARE(station->StationLang, first_long);
        }
        // The selector keeps what the document held when it was filled.
        b.config["stationer"] = ConfigDocument::array();
        QCOMPARE(b.combo()->count(), texts.size());
    }

    // ---- Which rows are shown

    void rows_of_selected_station_only_data()
    {
        QTest::addColumn<QByteArray>("stationer");
        QTest::addColumn<QStringList>("departures");
        QTest::addColumn<QStringList>("arrivals");
        // Column 1 holds the other end of the journey in both tables: where a departing train
        // goes, and where an arriving one comes from. Here RO stands in both, from two different
        // messages.
        QTest::newRow("KH") << QByteArray(R"([{"StationKort":"KH"}])") << QStringList{"RO"} << QStringList{"RO"};
        QTest::newRow("kh is another station")
            << QByteArray(R"([{"StationKort":"kh"}])") << QStringList{} << QStringList{};
        QTest::newRow("no trimming") << QByteArray(R"([{"StationKort":"KH "}])") << QStringList{} << QStringList{};
        // A station with only a long name has an empty short name. The all-empty message below has
        // a row with the station "" at both ends, so the empty lists here show that an empty short
        // name selects nothing.
        QTest::newRow("long name only") << QByteArray(R"([{"StationLang":"Central"}])") << QStringList{}
                                        << QStringList{};
        QTest::newRow("no stations") << QByteArray("[]") << QStringList{} << QStringList{};
    }
    void rows_of_selected_station_only()
    {
        QFETCH(QByteArray, stationer);
        QFETCH(QStringList, departures);
        QFETCH(QStringList, arrivals);
        ConfigDocument config = ConfigDocument::object();
        config["stationer"] = ConfigDocument::parse(stationer.constData());
        Board b(config);
        // The all-empty message is valid: it is the row of station "" track "".
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200", "RO|2|KH|5|13:00|13:20|MY 1100", "||||||"});
        // Row count and content are checked together, because column() gives one text for each
        // row.
        QCOMPARE(column(b.departures(), 1), departures);
        QCOMPARE(column(b.arrivals(), 1), arrivals);
    }

    void row_to_own_station_in_both_tables()
    {
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.deliver({"KH|3|KH|5|12:04|12:31|V 200"});
        QCOMPARE(b.departures()->rowCount(), 1);
        QCOMPARE(b.arrivals()->rowCount(), 1);
        // The two tables take different fields from the one row: track 3 and 12:04 for the
        // departure, track 5 and 12:31 for the arrival.
        for (int c = 0; c < 4; ++c)
            QCOMPARE(b.departures()->item(0, c)->text(), QStringList({"3", "KH", "12:04", "V 200"})[c]);
        for (int c = 0; c < 4; ++c)
            QCOMPARE(b.arrivals()->item(0, c)->text(), QStringList({"5", "KH", "12:31", "V 200"})[c]);
    }

    void track_order_data()
    {
        QTest::addColumn<QStringList>("received");
        QTest::addColumn<QStringList>("shown");
        // Tracks are compared as text: "10" comes before "2" because '1' is less than '2', and an
        // empty track comes before all others.
        QTest::newRow("text, not number") << QStringList{"2", "10", "1", ""} << QStringList{"", "1", "10", "2"};
        QTest::newRow("upper case first") << QStringList{"a", "B"} << QStringList{"B", "a"};
        // Code point order is Å (U+00C5), Æ (U+00C6), Ø (U+00D8). The Danish alphabet would put Å
        // last, so this row fails if a locale's order gets in.
        QTest::newRow("danish letters") << QStringList{"Ø", "Æ", "Å"} << QStringList{"Å", "Æ", "Ø"};
        // In UTF-16 this character is the pair D83D DE82. A comparison of 16-bit units would put
        // D83D before FF21, while a comparison of code points puts U+1F682 after U+FF21, as
        // expected here.
        const QString astral = QString::fromUcs4(U"\U0001F682");
        const QString fullwidth_a(QChar(0xFF21));
        QTest::newRow("beyond U+FFFF last") << QStringList{astral, fullwidth_a} << QStringList{fullwidth_a, astral};
    }
    void track_order()
    {
        QFETCH(QStringList, received);
        QFETCH(QStringList, shown);
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        QStringList fields;
        for (int i = 0; i < received.size(); ++i) {
            // For each track one train departs from it at KH and another arrives on it, so a
            // single list of expected tracks serves both tables. The arriving trains come from O0,
            // O1 and so on, which keeps their rows apart in the map.
            fields << QStringLiteral("KH|%1|RO|1|||").arg(received[i]);
            fields << QStringLiteral("O%1|1|KH|%2|||").arg(i).arg(received[i]);
        }
        b.deliver(fields);
        QCOMPARE(column(b.departures(), 0), shown);
        QCOMPARE(column(b.arrivals(), 0), shown);
    }

    void arrivals_on_one_track_keep_row_map_order()
    {
        Board b(parse(R"({"stationer":[{"StationKort":"KH"},{"StationKort":"RO"}]})"));
        // Both trains arrive at RO on track 1, so the track does not order them and the map's
        // order shows. The selected station is still KH, which has no arrivals.
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200", "OD|2|RO|1|12:10|12:40|ME 1501"});
        QCOMPARE(b.arrivals()->rowCount(), 0);
        b.combo()->setCurrentIndex(1);
        QCOMPARE(column(b.arrivals(), 1), QStringList({"KH", "OD"}));
        // The new message for OD changes its row in place, so it stays second with the new time
        // 12:45. AB is a new row and goes last, although its name would sort first: the map keeps
        // the order in which rows first came.
        b.deliver({"OD|2|RO|1|12:10|12:45|ME 1501", "AB|7|RO|1|12:20|12:50|MZ 1401"});
        QCOMPARE(column(b.arrivals(), 1), QStringList({"KH", "OD", "AB"}));
        QCOMPARE(column(b.arrivals(), 2), QStringList({"12:31", "12:45", "12:50"}));
        b.combo()->setCurrentIndex(0);
        QCOMPARE(column(b.departures(), 1), QStringList({"RO"}));
        QCOMPARE(b.arrivals()->rowCount(), 0);
    }

    // The board keeps the map it is given, not a pointer into it: a map gone
    // since, or the copy a queued call hands over, still serves a rebuild.
    void board_keeps_the_map_it_is_given_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("temporary map, direct call") << false;
        QTest::newRow("temporary map, queued call") << true;
    }
    void board_keeps_the_map_it_is_given()
    {
        QFETCH(bool, queued);
        // A queued call copies its arguments and needs the type registered for that. Without this
        // line the call with a RowMap could not be queued.
        qRegisterMetaType<RowMap>();
        Board b(parse(R"({"stationer":[{"StationKort":"KH"},{"StationKort":"RO"}]})"));
        {
            auto temporary = std::make_unique<RowMap>();
            const TrainRow row = train_row(QStringLiteral("KH|3|RO|1|12:04|12:31|V 200"));
            temporary->insert_or_assign(row_key(row), row);
            if (queued)
                QMetaObject::invokeMethod(&b.board, "update_from_debug", Qt::QueuedConnection,
                                          Q_ARG(RowMap, *temporary));
            else
                b.board.update_from_debug(*temporary);
            // The map is gone before the event loop has run, so the rebuild that follows can work
            // only from what the board stored itself.
            temporary.reset();
        }
        // Runs the event loop until the table has the row. With the queued call two steps wait
        // there, the call itself and then the rebuild it asks for.
        QTRY_COMPARE(column(b.departures(), 1), QStringList({"RO"}));
        // A second rebuild, started by the station change, uses the kept map once more after the
        // temporary one is gone.
        b.combo()->setCurrentIndex(1);
        QCOMPARE(column(b.arrivals(), 1), QStringList({"KH"}));
        QCOMPARE(b.departures()->rowCount(), 0);
    }

    // The board walks only the selected station's rows, and shows exactly
    // what a scan of the whole map gives, while rows move between stations.
    void tables_match_a_full_scan()
    {
        Board b(parse(R"({"stationer":[{"StationKort":"KH"},{"StationKort":"RO"},{"StationKort":"OD"}]})"));
        const QStringList messages = random_messages(600, 4711);
        // 600 messages in parts of 50 give 12 rounds with three stations each. The fourth station,
        // AB, is not in the selector, so rows also move out of all the tables compared here, and
        // back in.
        for (int chunk = 0; chunk < messages.size(); chunk += 50) {
            b.deliver(messages.mid(chunk, 50));
            for (int station = 0; station < b.combo()->count(); ++station) {
                // A change of index rebuilds at once. In the first round index 0 is already
                // selected and nothing happens here; the rebuild has then been done by deliver().
                b.combo()->setCurrentIndex(station);
                const QString name = b.board.current_station()->StationKort;
                QCOMPARE(lines_of(b.departures()), full_scan(b.debug.row_data(), name, true));
                QCOMPARE(lines_of(b.arrivals()), full_scan(b.debug.row_data(), name, false));
            }
        }
        // Guards against a comparison of empty lists with empty lists, which would pass without
        // showing anything.
        QVERIFY(b.departures()->rowCount() > 0 && b.arrivals()->rowCount() > 0);
    }

    // A burst that the event loop delivers in one go gives one rebuild, after
    // the last message, with the tables of a full scan; the row table still
    // handles and announces every message.
    void burst_rebuilds_once()
    {
        Board b(parse(R"({"stationer":[{"StationKort":"KH"},{"StationKort":"RO"}]})"));
        QSignalSpy rebuilds(&b.board, &ForsideWidget::tables_rebuilt);
        QSignalSpy announced(&b.debug, &DebugWidget::rowDataUpdated);
        const QStringList messages = random_messages(400, 1234);
        for (const QString &m : messages)
            QMetaObject::invokeMethod(&b.debug, "process_row", Qt::QueuedConnection, Q_ARG(QString, message(m)));
        // Only calls to the row table are run. The board's rebuild stays in the queue, which lets
        // the next lines see 400 announcements, no rebuild and still empty tables.
        QCoreApplication::sendPostedEvents(&b.debug, QEvent::MetaCall);
        QCOMPARE(announced.size(), messages.size());
        QCOMPARE(rebuilds.size(), 0);
        QCOMPARE(b.departures()->rowCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.size(), 1);
        QCOMPARE(lines_of(b.departures()), full_scan(b.debug.row_data(), "KH", true));
        QCOMPARE(lines_of(b.arrivals()), full_scan(b.debug.row_data(), "KH", false));
        QVERIFY(b.departures()->rowCount() > 0);
        // Another turn of the event loop must not bring a second rebuild: the 400 announcements
        // asked for one between them.
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.size(), 1);

        // A station change rebuilds at once, and a rebuild still queued then
        // finds nothing left to do.
        b.deliver({});
        // Asks for a rebuild without letting the loop run. The station change in the next line
        // does the work first and brings the count to 2, and the request still in the queue must
        // not make it 3.
        b.board.update_from_debug(b.debug.row_data());
        b.combo()->setCurrentIndex(1);
        QCOMPARE(rebuilds.size(), 2);
        QCOMPARE(lines_of(b.arrivals()), full_scan(b.debug.row_data(), "RO", false));
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.size(), 2);
    }

    // A rebuild still queued when the board goes is dropped with it.
    void queued_rebuild_dropped_with_the_board()
    {
        ConfigDocument config = parse(R"({"stationer":[{"StationKort":"KH"}]})");
        DebugWidget debug(config);
        RowMap map;
        const TrainRow row = train_row(QStringLiteral("KH|3|RO|1|12:04|12:31|V 200"));
        map.insert_or_assign(row_key(row), row);
        auto board = std::make_unique<ForsideWidget>(config, &debug);
        board->update_from_debug(map);
        // Qt removes the events posted to an object when that object is destroyed. There is
        // nothing to compare afterwards: the test passes when the event loop runs without touching
        // the deleted board.
        board.reset();
        QCoreApplication::processEvents();
    }

    // ---- Pictures on the board

    void picture_lookup_data()
    {
        // The lookup tries the number as it stands and then the number with its spaces removed.
        // picture_of names the index entry whose picture must show; an empty one means that no
        // entry fits and the cell says "(mangler)".
        QTest::addColumn<QStringList>("index_numbers");
        QTest::addColumn<QString>("locomotive");
        QTest::addColumn<QString>("picture_of");
        const QString nbsp = QStringLiteral("V") + QChar(0x00A0) + QStringLiteral("200");
        QTest::newRow("only V200") << QStringList{"V200"} << "V 200"
                                   << "V200";
        // When both spellings are in the index, the exact one wins over the one without spaces.
        QTest::newRow("both") << QStringList{"V200", "V 200"} << "V 200"
                              << "V 200";
        QTest::newRow("neither") << QStringList{"MY 1100"} << "V 200"
                                 << "";
        QTest::newRow("all spaces go") << QStringList{"V200"} << " V  2 00"
                                       << "V200";
        // Only the ordinary space U+0020 is removed. The no-break space U+00A0 stays in the
        // number, so "V200" does not match it.
        QTest::newRow("other white space stays") << QStringList{"V200"} << nbsp << "";
        // The whole number is the key, also past a U+0000 inside it.
        QTest::newRow("U+0000 inside the number")
            << QStringList{"V"} << QStringLiteral("V") + QChar(0) + QStringLiteral("200") << "";
        QTest::newRow("no number") << QStringList{"V200"} << ""
                                   << "";
    }
    void picture_lookup()
    {
        QFETCH(QStringList, index_numbers);
        QFETCH(QString, locomotive);
        QFETCH(QString, picture_of);
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        // The index is read at each rebuild, so one stored after construction counts.
        ConfigDocument index = ConfigDocument::object();
        QString expected = QStringLiteral("(mangler)");
        for (const QString &number : index_numbers) {
            // The size of the index so far numbers the files lok0.png, lok1.png and so on. Each
            // entry gets its own file, and the tooltip path can therefore tell which entry was
            // used.
            const QString file =
                save_picture(path(QStringLiteral("lok%1.png").arg(index.size())), filled(QSize(40, 30), Qt::blue));
            index[number.toStdString()] = file.toStdString();
            if (number == picture_of)
                expected = file;
        }
        b.config["lokomotiv_billeder"] = index;
        b.deliver({"KH|3|RO|1|12:04|12:31|" + locomotive});
        // The text column shows the number as it was received, spaces and all; only the lookup
        // drops them.
        QCOMPARE(column(b.departures(), 3), QStringList{locomotive});
        QCOMPARE(pictures(b.departures()), QStringList{expected});
        // The train arrives at RO while KH is selected, so the arrival table has no row and no
        // picture cell.
        QCOMPARE(pictures(b.arrivals()), QStringList{});
    }

    // The board keeps the index in a hash, made again when the index is
    // replaced: by the settings page, which says so, or by anyone else.
    void replaced_index_shows_at_next_rebuild()
    {
        const QString red = save_picture(path(QStringLiteral("index_red.png")), filled(QSize(40, 30), Qt::red));
        const QString blue = save_picture(path(QStringLiteral("index_blue.png")), filled(QSize(40, 30), Qt::blue));
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.config["lokomotiv_billeder"] = {{"V 200", red.toStdString()}};
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
        QCOMPARE(pictures(b.departures()), QStringList{red});
        // Nobody tells the board about this new index, which has as many entries as the old one.
        // The next rebuild must notice it all the same.
        b.config["lokomotiv_billeder"] = {{"V 200", blue.toStdString()}};
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
        QCOMPARE(pictures(b.departures()), QStringList{blue});
        // Changed in place, the same object of the same size: shown once announced.
        b.config["lokomotiv_billeder"]["V 200"] = red.toStdString();
        // Needed because the index was altered inside the same object, which the board does not
        // have to notice by itself. The call makes it build its hash again at the next rebuild.
        b.board.picture_index_replaced();
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
        QCOMPARE(pictures(b.departures()), QStringList{red});
        // With the whole index gone, the hash of the earlier one must not be used any longer.
        b.config.erase("lokomotiv_billeder");
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
        QCOMPARE(pictures(b.departures()), QStringList{"(mangler)"});
    }

    // A refresh on the settings page shows at the board's next rebuild.
    void refreshed_index_shows_in_the_main_window()
    {
        ProjectFixture project;
        const QString red = project.add_picture(QStringLiteral("red.png"), filled(QSize(40, 30), Qt::red));
        const QString blue = project.add_picture(QStringLiteral("blue.png"), filled(QSize(40, 30), Qt::blue));
        project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"),
                                   {ProjectFixture::vehicle_line(QStringLiteral("V 200"), QStringLiteral("red.png"))});
        ConfigDocument settings = parse(R"({"stationer":[{"StationKort":"KH"}]})");
        settings["WdpProjekt"] = project.path().toStdString();
        // Written before the main window is made, so that the window starts with this station and
        // this project folder.
        user->write_settings(settings.dump().c_str());
        MainWindow window;
        auto *debug = window.findChild<DebugWidget *>();
        auto *board = window.findChild<ForsideWidget *>();
        auto *page = window.findChild<SettingsWidget *>();
        QVERIFY(debug && board && page);
        auto *departures = board->findChild<QTableWidget *>(QStringLiteral("departure_table"));
        // The same two steps as in Board::deliver: first the message goes into the row table, then
        // the event loop runs the board's rebuild.
        const auto send = [&] {
            QMetaObject::invokeMethod(debug, "process_row", Qt::QueuedConnection,
                                      Q_ARG(QString, message(QStringLiteral("KH|3|RO|1|12:04|12:31|V 200"))));
            QCoreApplication::sendPostedEvents(debug, QEvent::MetaCall);
            QCoreApplication::processEvents();
        };
        send();
        QCOMPARE(pictures(departures), QStringList{project.picture_index_path(QStringLiteral("red.png"))});
        project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"),
                                   {ProjectFixture::vehicle_line(QStringLiteral("V 200"), QStringLiteral("blue.png"))});
        {
            // Has to exist before the refresh starts, because it deals with the two message boxes
            // that the refresh brings up while the call is still running.
            MessageBoxAnswerer boxes;
            page->refresh_lokomotiv_billeder();
            QCOMPARE(boxes.boxes().size(), 2);
        }
        send();
        QCOMPARE(pictures(departures), QStringList{project.picture_index_path(QStringLiteral("blue.png"))});
        // Both picture files are still there, so the new picture comes from the changed index and
        // not from a missing file.
        QVERIFY(QFileInfo(red).isFile() && QFileInfo(blue).isFile());
    }

    void message_about_other_stations_rebuilds()
    {
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.config["lokomotiv_billeder"] = {{"V 200", opaque_png.toStdString()}};
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200", "KH|4|OD|2|12:14|12:41|V 200"});
        // The selection is a mark to recognise a rebuild by. The later message concerns neither
        // row of KH, and the texts alone could not show that the table was made again.
        b.departures()->selectRow(1);
        QVERIFY(b.departures()->selectionModel()->hasSelection());
        // Many messages queued at once, as in a burst: the dropped cells never
        // pile up, however many rebuilds wait in the queue.
        b.deliver(QVector<QString>(40, QStringLiteral("OD|1|AB|2|13:00|13:30|MZ 1401")).toList());
        // The same two rows with the same pictures as before: the tables were rebuilt with
        // unchanged content.
        QCOMPARE(column(b.departures(), 0), QStringList({"3", "4"}));
        QCOMPARE(pictures(b.departures()), QStringList({opaque_png, opaque_png}));
        QVERIFY(!b.departures()->selectionModel()->hasSelection());
        // A picture cell is a frame directly on the viewport. Two rows must leave exactly two
        // frames there, or dropped cells would gather with each rebuild.
        QCOMPARE(b.departures()->viewport()->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
    }

    // Every cell takes on the table's style: the texts "(mangler)" and
    // "(fejl)" in the table's font, whether the cell is new or kept from an
    // earlier rebuild. A label made straight on the table's viewport kept the
    // application's font instead (9 points on an X11 desktop); the offscreen
    // platform's own is 12 points, the table's size, so a smaller one is set.
    void cells_take_the_tables_font()
    {
        const QFont application_font = QApplication::font();
        QApplication::setFont(QFont(application_font.family(), 9));
        // Puts the application's font back on each way out, including the early return of a failed
        // check, so that later tests do not run with 9 points.
        const auto restore = qScopeGuard([&] { QApplication::setFont(application_font); });
        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.config["lokomotiv_billeder"] = {{"V 200", opaque_png.toStdString()}};
        b.board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.board));
        // Read after the board is shown, and then required to be 12 points. If it were 9, like the
        // application's font, the comparisons below could not tell a right cell from a wrong one.
        const QFont table_font = b.departures()->font();
        QCOMPARE(table_font.pointSizeF(), 12.0);
        auto check = [&](const QStringList &expected) {
            // A failed check inside this lambda leaves only the lambda. The failure is still
            // recorded for the test, but the following calls are made.
            QCoreApplication::processEvents();
            QCOMPARE(pictures(b.departures()), expected);
            for (int row = 0; row < b.departures()->rowCount(); ++row) {
                const QLabel *label = picture_label(b.departures()->cellWidget(row, 4));
                QVERIFY(label);
                QCOMPARE(label->font().pointSizeF(), table_font.pointSizeF());
            }
        };
        b.deliver({"KH|3|RO|1|12:04|12:31|MY 1100"});
        check({"(mangler)"});
        // Track 3 changes from a text to a picture while track 4 arrives with a new text. The next
        // delivery turns track 3 back into a text, keeps track 4 and adds track 5, so new and
        // reused cells both come under the check.
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200", "KH|4|OD|2|12:14|12:41|MY 1100"});
        check({opaque_png, "(mangler)"});
        b.deliver({"KH|3|RO|1|12:04|12:31|MY 1101", "KH|5|OD|2|12:14|12:41|MY 1102"});
        check({"(mangler)", "(mangler)", "(mangler)"});
    }

    // The board's cell pool relies on this of the item view: a row that
    // setRowCount drops hands its cell widget, hidden and still on the viewport,
    // to the column's delegate's destroyEditor and deletes nothing itself; the
    // same widget set on a new row is shown again.
    void dropped_cell_widgets_go_to_the_column_delegate()
    {
        struct KeepingDelegate : QStyledItemDelegate
        {
            using QStyledItemDelegate::QStyledItemDelegate;
            void destroyEditor(QWidget *editor, const QModelIndex &index) const override
            {
                // QVERIFY returns only from this function when it fails, so such a widget is
                // missing from the list and the size check below fails as well.
                QVERIFY(editor->isHidden());
                kept << QPair<QWidget *, int>(editor, index.column());
            }
            // Mutable because destroyEditor is const in the base class, yet has to record what it
            // was given.
            mutable QVector<QPair<QWidget *, int>> kept;
        };
        QTableWidget table(0, 2);
        // The table does not take over a delegate set for one column, so the parent given here is
        // what deletes it.
        auto *delegate = new KeepingDelegate(&table);
        table.setItemDelegateForColumn(1, delegate);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.setRowCount(2);
        // A QPointer becomes null when its widget is deleted. A plain pointer could not show
        // whether the table deleted the cells.
        const QPointer<QWidget> first = new QLabel(QStringLiteral("a"), &table);
        const QPointer<QWidget> second = new QLabel(QStringLiteral("b"), &table);
        table.setCellWidget(0, 1, first);
        table.setCellWidget(1, 1, second);
        // setCellWidget moved the label from the table to its viewport, and that is where a
        // dropped widget must still be found.
        QCOMPARE(first->parentWidget(), table.viewport());

        table.setRowCount(0);
        // Carries out any deletion that was only put off with deleteLater. Without this step such
        // a widget would still look alive in the checks that follow.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first && second);
        QCOMPARE(delegate->kept.size(), 2);
        QVERIFY(delegate->kept.contains(qMakePair(first.data(), 1)));
        QVERIFY(delegate->kept.contains(qMakePair(second.data(), 1)));
        QCOMPARE(first->parentWidget(), table.viewport());
        QVERIFY(first->isHidden());

        table.setRowCount(1);
        // Only the second widget is used again. It must become visible, while the first, still
        // without a row, must stay hidden on the viewport.
        table.setCellWidget(0, 1, second);
        QCoreApplication::processEvents();
        QCOMPARE(table.cellWidget(0, 1), second.data());
        QVERIFY(second->isVisible());
        QVERIFY(first->isHidden());
    }

    // ---- Picture cell

    void fitting_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QSize>("fitted");
        // The longer side becomes 96 and the other follows in proportion: 200 x 100 gives 96 x 48.
        QTest::newRow("200x100") << QSize(200, 100) << QSize(96, 48);
        QTest::newRow("100x200") << QSize(100, 200) << QSize(48, 96);
        QTest::newRow("640x480") << QSize(640, 480) << QSize(96, 72);
        // 96 * 96 / 97 is about 95.01, so the shorter side becomes 95. This is the smallest step
        // over the edge of the box.
        QTest::newRow("97x96") << QSize(97, 96) << QSize(96, 95);
        QTest::newRow("96x97") << QSize(96, 97) << QSize(95, 96);
        // 5 * 96 / 1000 is 0.48, which would round to nothing. A side never becomes less than 1.
        QTest::newRow("1000x5") << QSize(1000, 5) << QSize(96, 1);
        QTest::newRow("5x1000") << QSize(5, 1000) << QSize(1, 96);
        QTest::newRow("96x96") << QSize(96, 96) << QSize(96, 96);
        // A picture that already fits keeps its size; it is never made larger.
        QTest::newRow("50x80") << QSize(50, 80) << QSize(50, 80);
        QTest::newRow("300x200") << QSize(300, 200) << QSize(96, 64);
        QTest::newRow("290x3 never 0") << QSize(290, 3) << QSize(96, 1);
        // 192x3 asks for 1.5: 96x2 (ratio 48) lies nearer 64 than 96x1 (ratio 96).
        QTest::newRow("192x3 nearer ratio") << QSize(192, 3) << QSize(96, 2);
        // 144x2 asks for 1.33: ratios 96 and 48 lie equally far from 72.
        QTest::newRow("144x2 tie") << QSize(144, 2) << QSize(96, 1);
        // The width asked for is 1.5. As width divided by height, 1/96 and 2/96 lie equally far
        // from 3/192, and the smaller side wins the tie. 192 x 3 is no tie, as its ratios 96 and
        // 48 lie 32 and 16 away from 64, so turning a picture can change the result.
        QTest::newRow("3x192 tie") << QSize(3, 192) << QSize(1, 96);
    }
    void fitting()
    {
        QFETCH(QSize, original);
        QFETCH(QSize, fitted);
        // The size is checked twice, once from the calculation alone and once from the pixmap in a
        // finished cell, so that a decoder or scaler working to another size is noticed.
        QCOMPARE(fit_into_96(original), fitted);
        const QString file =
            save_picture(path(QStringLiteral("size_%1x%2.png").arg(original.width()).arg(original.height())),
                         filled(original, Qt::red));
        // The cell is made without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(file));
        QCOMPARE(pixmap_of(cell.get()).size(), fitted);
    }

    void picture_cell_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("picture");
        const QString text_file = path(QStringLiteral("not_a_picture.png"));
        QFile text(text_file);
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("ikke et billede\n") > 0);
        text.close();
        // A directory with a picture's suffix, so that the name alone would pass for a picture.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("mappe.png")));
        const QString jpeg = save_picture(path(QStringLiteral("photo.jpg")), filled(QSize(120, 90), Qt::yellow));
        // Makes sure the path has forward slashes. The tooltip is later compared with the path
        // exactly as it was handed in.
        const QString forward = QDir::fromNativeSeparators(opaque_png);
        QTest::newRow("png") << forward << "" << true;
        QTest::newRow("jpeg") << jpeg << "" << true;
        QTest::newRow("empty path") << ""
                                    << "(mangler)" << false;
        QTest::newRow("no such file") << path(QStringLiteral("missing.png")) << "(mangler)" << false;
        QTest::newRow("folder") << path(QStringLiteral("mappe.png")) << "(mangler)" << false;
        // "(mangler)" stands for a path where there is no file at all, "(fejl)" for a file that is
        // there but cannot be shown as a picture.
        QTest::newRow("text file") << text_file << "(fejl)" << false;
#ifndef Q_OS_WIN
        // Left out on Windows, where QFile::link makes a shortcut file and not a symbolic link
        // that opens as its target.
        QFile::link(opaque_png, path(QStringLiteral("link.png")));
        QFile::link(path(QStringLiteral("mappe.png")), path(QStringLiteral("folder_link.png")));
        QFile::link(path(QStringLiteral("gone.png")), path(QStringLiteral("dangling.png")));
        QTest::newRow("link to a file") << path(QStringLiteral("link.png")) << "" << true;
        QTest::newRow("link to a folder") << path(QStringLiteral("folder_link.png")) << "(mangler)" << false;
        QTest::newRow("dangling link") << path(QStringLiteral("dangling.png")) << "(mangler)" << false;
#endif
    }
    void picture_cell()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(bool, picture);
        QByteArray diagnostics;
        std::unique_ptr<QFrame> cell;
        {
            // The capture lasts only for this block, and the text is fetched before it ends. The
            // checks below then write their own results to the normal output again.
            CapturedOutput out(stdout);
            cell.reset(ForsideWidget::_make_image_cell(file));
            diagnostics = out.text();
        }
        auto *layout = qobject_cast<QVBoxLayout *>(cell->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(2, 2, 2, 2));
        QCOMPARE(cell->frameShape(), QFrame::NoFrame);
        const QLabel *label = picture_label(cell.get());
        QVERIFY(label);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(!label->pixmap(Qt::ReturnByValue).isNull(), picture);
        QCOMPARE(label->text(), text);
        // The path is shown as a tooltip only with a picture. A cell with a text has none, and
        // shown() depends on this difference.
        QCOMPARE(label->toolTip(), picture ? file : QString());
        if (text == QLatin1String("(fejl)")) {
            const QByteArray prefix = ("[DEBUG] Kunne ikke loade billede " + file + ": ").toUtf8();
            QVERIFY2(diagnostics.startsWith(prefix), diagnostics.constData());
            // There must be a reason after the prefix: one character more would be the line break
            // alone.
            QVERIFY2(diagnostics.size() > prefix.size() + 1, diagnostics.constData());
            QCOMPARE(diagnostics.count('\n'), 1);
            QVERIFY(diagnostics.endsWith('\n'));
        } else {
            // A missing picture is an ordinary case and prints nothing.
            QCOMPARE(diagnostics, QByteArray());
        }
    }

    void orientation_not_applied()
    {
        // A JPEG whose Exif data says "rotate 90 degrees": shown as stored.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(filled(QSize(200, 100), Qt::cyan).save(&buffer, "JPG"));
        QByteArray bytes = buffer.data();
        // One Exif segment. Its length 0x22 is 34 and counts itself: 2 bytes of length, 6 of
        // "Exif", 8 of header, 2 of entry count, 12 for the entry and 4 for the end. The entry is
        // tag 0x0112, the orientation, with the value 6. The literal is split after \x22 because
        // the E of "Exif" is a hexadecimal digit and would be read as part of the escape.
        static const char exif[] = "\xFF\xE1\x00\x22"
                                   "Exif\0\0"
                                   "MM\x00\x2A\x00\x00\x00\x08"
                                   "\x00\x01"
                                   "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                                   "\x00\x00\x00\x00";
        // The segment goes right behind the two bytes that start each JPEG. The size is taken less
        // one to leave out the zero that ends the string literal.
        bytes.insert(2, exif, sizeof exif - 1);
        const QString file = path(QStringLiteral("rotated.jpg"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        // A check of the test file itself: a reader told to obey the orientation turns 200 x 100
        // into 100 x 200. Without it a faulty Exif block would make the test pass for the wrong
        // reason.
        QImageReader turning(file);
        turning.setAutoTransform(true);
        QCOMPARE(turning.read().size(), QSize(100, 200));

        std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(file));
        QCOMPARE(pixmap_of(cell.get()).size(), QSize(96, 48));
    }

    void transparency_kept()
    {
        // Left half transparent blue, right half opaque red: the transparent
        // colour must not bleed into the red, and the left stays clear.
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255, 0));
        // The painter is a temporary object, finished at the end of this statement, so the image
        // is complete before it is saved.
        QPainter(&image).fillRect(100, 0, 100, 100, QColor(255, 0, 0));
        const QString file = save_picture(path(QStringLiteral("half.png")), image);
        std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(file));
        const QImage shown = pixmap_of(cell.get()).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown.size(), QSize(96, 48));
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                // The border at 100 of 200 pixels lands at 48 of 96. The columns 44 to 52 are left
                // to the filter, which mixes both sides there; beyond them each side must be
                // exactly as drawn.
                if (x < 44)
                    QCOMPARE(c.alpha(), 0);
                if (x > 52)
                    QCOMPARE(c, QColor(255, 0, 0));
                // Also in the mixed columns, a pixel that can be seen at all must be pure red.
                // Blue would appear here if colours were averaged without being weighted by their
                // alpha.
                if (c.alpha() > 0)
                    QVERIFY2(c.blue() == 0 && c.green() == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }

    void opaque_picture_stays_opaque()
    {
        // Sharp stripes ring under a cubic filter; opacity must not.
        QImage image(333, 201, QImage::Format_RGB32);
        // Black and white blocks give the hardest edges there are, which makes a filter overshoot
        // the range of a channel the most.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                image.setPixelColor(x, y, (x / 3 + y / 5) % 2 ? Qt::white : Qt::black);
        for (const char *name : {"stripes.png", "stripes.jpg"}) {
            const QString file = save_picture(path(QLatin1String(name)), image);
            std::unique_ptr<QFrame> cell(ForsideWidget::_make_image_cell(file));
            const QImage shown = pixmap_of(cell.get()).toImage().convertToFormat(QImage::Format_ARGB32);
            // 201 * 96 / 333 is about 57.95, so the height becomes 58.
            QCOMPARE(shown.size(), QSize(96, 58));
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    QCOMPARE(qAlpha(shown.pixel(x, y)), 255);
        }
    }

    // ---- Damaged pictures and the kept pictures

    void damaged_picture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        // Detailed images, so that cutting a file in half really loses image data. A single colour
        // would compress to very few bytes.
        const QByteArray png = encoded(stripes(QSize(333, 201)), "PNG");
        const QByteArray jpeg = encoded(stripes(QSize(333, 201)), "JPG");
        QTest::newRow("truncated PNG") << png.left(png.size() / 2) << "";
        QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << "";
        // The end marker of a JPEG is its last two bytes. The image data before it is whole, and
        // the file still counts as damaged.
        QTest::newRow("JPEG cut before its end marker") << jpeg.left(jpeg.size() - 2) << "";
        QTest::newRow("JPEG header only") << jpeg.left(700) << "";
        const QByteArray large_jpeg = encoded(stripes(QSize(1600, 1200)), "JPG");
        QTest::newRow("truncated JPEG of 1600 x 1200, decoded at an eighth")
            << large_jpeg.left(large_jpeg.size() / 2) << "";
        QTest::newRow("zero bytes") << QByteArray() << "";
        // The declared size alone must be enough for the refusal, since the file holds almost no
        // image data. The expected text names the size, which shows that the header was read.
        QTest::newRow("PNG of 60000 x 60000") << png_declaring(QSize(60000, 60000)) << "60000 x 60000";
        // Small enough for the decoder to try: 1.6 GB.
        QTest::newRow("PNG of 20000 x 20000") << png_declaring(QSize(20000, 20000)) << "20000 x 20000";
        QTest::newRow("JPEG of 60000 x 60000") << jpeg_declaring(QSize(60000, 60000)) << "60000 x 60000";
        // Few pixels, but too wide to scale in good time.
        QTest::newRow("PNG of 900000 x 10") << png_declaring(QSize(900000, 10)) << "900000 x 10";
        // Only 163,850 pixels, and still refused as too large: the length of one side counts by
        // itself, not just the number of pixels.
        QTest::newRow("PNG of 10 x 16385") << png_declaring(QSize(10, 16385)) << "10 x 16385";
    }
    void damaged_picture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        // Each data row gets a file of its own, so a failure kept for one cannot answer for
        // another. All are named .jpg, also the PNG files, whose content and not their name has to
        // tell the format.
        const QString file = path(QStringLiteral("damaged_%1.jpg").arg(QTest::currentDataTag()).replace(' ', '_'));
        write_bytes(file, bytes);
        // Without an old time the failure would not be kept, and the second pass of the loop would
        // decode the file again and not test what it is meant to.
        set_an_hour_old(file);
        // The second cell gets the kept failure, with the same text and line.
        for (int cell_count = 0; cell_count < 2; ++cell_count) {
            QByteArray diagnostics;
            std::unique_ptr<QFrame> cell;
            {
                CapturedOutput out(stdout);
                cell.reset(ForsideWidget::_make_image_cell(file));
                diagnostics = out.text();
            }
            QCOMPARE(shown(cell.get()), QStringLiteral("(fejl)"));
            // The JPEG decoder's own warnings come through the test log here.
            const QList<QByteArray> lines = diagnostics_lines(diagnostics);
            // One line for each cell, also when the failure comes from what was kept.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(("[DEBUG] Kunne ikke loade billede " + file + ": ").toUtf8()),
                     lines[0].constData());
            if (!says.isEmpty())
                QVERIFY2(lines[0].contains(("for stort: " + says).toUtf8()), lines[0].constData());
        }
    }

    void changed_picture_shows_at_next_rebuild_data()
    {
        // The column "shows" is either the name of a colour, when a picture is expected, or the
        // text in the cell. The test tells them apart by trying to make a colour of it.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shows");
        QTest::newRow("rewritten in place, same size and time") << "rewrite"
                                                                << "blue";
        QTest::newRow("another file put in its place") << "replace"
                                                       << "blue";
        QTest::newRow("removed") << "remove"
                                 << "(mangler)";
        QTest::newRow("a folder in its place") << "folder"
                                               << "(mangler)";
        QTest::newRow("no picture any more") << "text"
                                             << "(fejl)";
        QTest::newRow("made unreadable") << "unreadable"
                                         << "(fejl)";
    }
    void changed_picture_shows_at_next_rebuild()
    {
        QFETCH(QString, change);
        QFETCH(QString, shows);
        // File permissions do not hold root back, so this row is run again as another user. When
        // that has been done, this run has nothing more to check.
        if (change == QLatin1String("unreadable") && rerun_unprivileged_if_root())
            return;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lok.bmp"));
        // BMP stores the pixels without compression, so two images of the same dimensions give
        // files of the same length. The "rewrite" row needs that, and the comparison below makes
        // sure of it.
        const QByteArray red = encoded(filled(QSize(40, 30), Qt::red), "BMP");
        const QByteArray blue = encoded(filled(QSize(40, 30), Qt::blue), "BMP");
        QCOMPARE(blue.size(), red.size());
        write_bytes(file, red);
        set_an_hour_old(file);
        // Read back from the file and not taken from the clock, so that exactly the time the file
        // system stored can be put on the changed file.
        const QDateTime stored_time = QFileInfo(file).lastModified();

        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.config["lokomotiv_billeder"] = {{"V 200", file.toStdString()}};
        b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
        const QPixmap first = pixmap_of(b.departures()->cellWidget(0, 4));
        QCOMPARE(centre_colour(first), QColor(Qt::red));
        // The next rebuild shows the kept picture, not a new decode of the file.
        b.deliver({"OD|1|AB|2|13:00|13:30|MZ 1401"});
        // Equal cache keys mean the very same pixmap. A new decode would give equal pixels but
        // another key.
        QCOMPARE(pixmap_of(b.departures()->cellWidget(0, 4)).cacheKey(), first.cacheKey());

        QVERIFY(change_picture_file(change, file, blue, stored_time));
        if (change == QLatin1String("folder")) {
            // The picture has to go first, because a directory cannot be made under a name that is
            // in use.
            QVERIFY(QFile::remove(file) && QDir(dir.path()).mkdir(QStringLiteral("lok.bmp")));
        } else if (change == QLatin1String("text")) {
            write_bytes(file, "ikke et billede\n");
            // Given an old time again, so that the failure can be kept for the second rebuild.
            set_an_hour_old(file);
        } else if (change == QLatin1String("unreadable")) {
#ifdef _WIN32
            QSKIP("Windows has no permission bits that make a file unreadable");
#endif
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
            // Permissions do not bind an administrator, who still sees the picture.
            if (QFile(file).open(QIODevice::ReadOnly))
                shows = QStringLiteral("red");
        }

        // A text such as "(fejl)" is no colour name and gives an invalid colour, which chooses the
        // branch in the loop below.
        const QColor colour(shows);
        // The first rebuild meets the change, and the second meets whatever was kept of it. Both
        // have to show the same.
        for (int rebuild = 0; rebuild < 2; ++rebuild) {
            QByteArray diagnostics;
            {
                CapturedOutput out(stdout);
                b.deliver({"OD|1|AB|2|13:00|13:30|MZ 1401"});
                diagnostics = out.text();
            }
            QWidget *cell = b.departures()->cellWidget(0, 4);
            if (colour.isValid()) {
                QCOMPARE(centre_colour(pixmap_of(cell)), colour);
                QCOMPARE(shown(cell), file);
            } else {
                // A text, and nothing left of the picture the cell showed before.
                QCOMPARE(picture_label(cell)->text(), shows);
                QVERIFY(pixmap_of(cell).isNull());
                QCOMPARE(picture_label(cell)->toolTip(), QString());
            }
            // "(fejl)" prints its line at each rebuild, not just when the file is first read;
            // pictures and "(mangler)" print nothing.
            QCOMPARE(diagnostics.count('\n'), shows == QLatin1String("(fejl)") ? 1 : 0);
        }
        // And back: a good picture again shows in the cell that showed the text.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The clean-up is the same for each kind of change. Where there is no directory with this
        // name, rmdir fails and leaves things as they are.
        QDir(dir.path()).rmdir(QStringLiteral("lok.bmp"));
        write_bytes(file, blue);
        set_an_hour_old(file);
        b.deliver({"OD|1|AB|2|13:00|13:30|MZ 1401"});
        QCOMPARE(centre_colour(pixmap_of(b.departures()->cellWidget(0, 4))), QColor(Qt::blue));
        QCOMPARE(shown(b.departures()->cellWidget(0, 4)), file);
        QCOMPARE(picture_label(b.departures()->cellWidget(0, 4))->text(), QString());
    }

    // A picture that failed is kept with its error: the next rebuilds show
    // "(fejl)" and print the same line without reading the file again, until
    // the file changes.
    void failed_picture_kept_until_its_file_changes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shows");
        // How many files the first rebuild after the change may read afresh. A removed file costs
        // none, since there is nothing to read. A replaced one costs one read even with equal
        // bytes, length and time, so the kept failure belongs to that one file and not just to its
        // path.
        QTest::addColumn<int>("decodes");
        QTest::newRow("none") << "none"
                              << "(fejl)" << 0;
        QTest::newRow("rewritten in place as a picture, same size and time") << "rewrite"
                                                                             << "red" << 1;
        QTest::newRow("another file put in its place, same bytes and time") << "replace"
                                                                            << "(fejl)" << 1;
        QTest::newRow("removed") << "remove"
                                 << "(mangler)" << 0;
        QTest::newRow("made unreadable") << "unreadable"
                                         << "(fejl)" << 1;
    }
    void failed_picture_kept_until_its_file_changes()
    {
        QFETCH(QString, change);
        QFETCH(QString, shows);
        QFETCH(int, decodes);
        if (change == QLatin1String("unreadable") && rerun_unprivileged_if_root())
            return;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lok.bmp"));
        const QByteArray red = encoded(filled(QSize(40, 30), Qt::red), "BMP");
        // Only the two letters that mark a BMP are spoilt. The length stays that of the good
        // picture, which can then be written over it with neither size nor time giving the change
        // away.
        const QByteArray broken = QByteArray("XX") + red.mid(2);
        write_bytes(file, broken);
        set_an_hour_old(file);
        const QDateTime stored_time = QFileInfo(file).lastModified();

        Board b(parse(R"({"stationer":[{"StationKort":"KH"}]})"));
        b.config["lokomotiv_billeder"] = {{"V 200", file.toStdString()}};
        // One rebuild: what the picture cell shows, the diagnostic lines, and
        // how many files were read afresh.
        auto rebuild = [&](QString *cell_shows, QList<QByteArray> *lines) {
            // The counter is read before and after, and the difference is what this rebuild
            // decoded. Sending the same row again changes nothing in the map but still brings
            // about a rebuild.
            const qint64 before = picture_decode_count();
            CapturedOutput out(stdout);
            b.deliver({"KH|3|RO|1|12:04|12:31|V 200"});
            *lines = diagnostics_lines(out.text());
            // A picture is reported as the name of its middle colour, such as "#ff0000", and a
            // text as it stands, so that one string covers both outcomes.
            QWidget *cell = b.departures()->cellWidget(0, 4);
            *cell_shows = pixmap_of(cell).isNull() ? shown(cell) : centre_colour(pixmap_of(cell)).name();
            return picture_decode_count() - before;
        };
        QString first_shows;
        QList<QByteArray> first_lines;
        QCOMPARE(rebuild(&first_shows, &first_lines), 1);
        QCOMPARE(first_shows, QStringLiteral("(fejl)"));
        QCOMPARE(first_lines.size(), 1);
        QVERIFY2(first_lines[0].startsWith(("[DEBUG] Kunne ikke loade billede " + file + ": ").toUtf8()),
                 first_lines[0].constData());

        bool readable = true;
        // Only "rewrite" brings a good picture. "replace" puts the same broken bytes into another
        // file, so a new read has to end in the same failure.
        QVERIFY(change_picture_file(change, file, change == QLatin1String("rewrite") ? red : broken, stored_time));
        if (change == QLatin1String("unreadable")) {
#ifdef _WIN32
            QSKIP("Windows has no permission bits that make a file unreadable");
#endif
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
            readable = QFile(file).open(QIODevice::ReadOnly);
        }

        // Turns the word "red" into the form in which the lambda reports a colour, so that the
        // comparison does not depend on how Qt writes colour names.
        const QString expected = shows == QLatin1String("red") ? QColor(Qt::red).name() : shows;
        for (int pass = 0; pass < 2; ++pass) {
            QString cell_shows;
            QList<QByteArray> lines;
            // A file that cannot be opened has no stamp, so nothing of it is kept.
            const int expected_decodes = pass == 0 ? decodes : (readable ? 0 : 1);
            // Normally the first pass reads as often as the data row says and the second not at
            // all. If the file cannot be opened, the second pass reads it again and the expected
            // count is 1.
            QCOMPARE(rebuild(&cell_shows, &lines), expected_decodes);
            QCOMPARE(cell_shows, expected);
            QCOMPARE(lines.size(), shows == QLatin1String("(fejl)") ? 1 : 0);
            // The kept error must give the same line word for word, and the same bytes read anew
            // must give it too.
            if (change == QLatin1String("none") || change == QLatin1String("replace"))
                QCOMPARE(lines[0], first_lines[0]);
        }
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // ---- High DPI

    // The board on the test screen, at its ratio of device pixels to logical
    // pixels: the stored column widths and the 96 x 96 picture box are logical
    // pixels, so they grow with the text; the picture is made for the device
    // pixels. The suite runs it at 100 %; board_at_150_percent at 150 %.
    void board_at_the_screens_ratio()
    {
        // The variable is set by board_at_150_percent in the process it starts. In an ordinary run
        // it is missing, and the screen must then have the ratio 1.
        const qreal ratio = qEnvironmentVariableIsSet("SPORVISAREN_TEST_RATIO")
                                ? qEnvironmentVariable("SPORVISAREN_TEST_RATIO").toDouble()
                                : 1.0;
        ConfigDocument config = parse(R"({"stationer":[{"StationKort":"KH"}],
                                          "forside_layout":{"departure_columns":[60,170,80,90,130]}})");
        // Red rising from top to bottom: a row lower than the picture shows its middle.
        QImage gradient(QSize(300, 300), QImage::Format_RGB32);
        for (int y = 0; y < gradient.height(); ++y)
            for (int x = 0; x < gradient.width(); ++x)
                gradient.setPixelColor(x, y, QColor(y * 255 / 299, 0, 255));
        const QString tall = save_picture(path(QStringLiteral("gradient.png")), gradient);
        config["lokomotiv_billeder"] = {{"V 200", opaque_png.toStdString()}, {"V 201", tall.toStdString()}};
        FramedBoard f(config);
        // FramedBoard does not connect the two widgets, unlike Board, so this test does it before
        // it sends messages.
        QObject::connect(&f.debug, &DebugWidget::rowDataUpdated, f.board, &ForsideWidget::update_from_debug);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // Checked first, because all the sizes below are worked out from this ratio.
        QCOMPARE(f.window.devicePixelRatioF(), ratio);
        for (const char *fields : {"KH|3|RO|1|12:04|12:31|V 200", "KH|4|OD|1|12:14|12:41|V 201"})
            QMetaObject::invokeMethod(&f.debug, "process_row", Qt::QueuedConnection,
                                      Q_ARG(QString, message(QString::fromLatin1(fields))));
        QTRY_COMPARE(f.departures()->rowCount(), 2);

        // Widths are asked for in logical pixels and must be the stored ones at each ratio. Device
        // pixels show only in the grabbed image that follows.
        QCOMPARE(widths(f.departures()), Sizes({60, 170, 80, 90, 130}));
        const QPixmap shot = f.departures()->grab();
        QCOMPARE(shot.devicePixelRatio(), ratio);
        QCOMPARE(shot.size(), (QSizeF(f.departures()->size()) * ratio).toSize());

        // 300 x 200 fits into 96 x 64 logical pixels: 144 x 96 device pixels at 150 %.
        const QPixmap picture = pixmap_of(f.departures()->cellWidget(0, 4));
        QCOMPARE(picture.size(), (QSizeF(96, 64) * ratio).toSize());
        QCOMPARE(picture.devicePixelRatio(), ratio);
        // To the layout the picture measures 96 x 64 whatever the ratio. The additional device
        // pixels make it sharper, not larger.
        QCOMPARE(picture_label(f.departures()->cellWidget(0, 4))->sizeHint(), QSize(96, 64));

        QLabel *middle = picture_label(f.departures()->cellWidget(1, 4));
        QCOMPARE(middle->pixmap(Qt::ReturnByValue).size(), (QSizeF(96, 96) * ratio).toSize());
        // The row must be lower than the picture, or nothing would be cut off and the colour check
        // below would show nothing.
        QVERIFY(middle->height() < 96);
        const QImage drawn = middle->grab().toImage();
        const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        QVERIFY2(qAbs(centre.red() - 128) <= 8 && centre.blue() == 255, qPrintable(centre.name()));
    }
    void board_at_150_percent()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt reads this variable when the application starts, so another ratio needs another
        // process.
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        env.insert(QStringLiteral("SPORVISAREN_TEST_RATIO"), QStringLiteral("1.5"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program with the name of one function, so the child runs that test
        // and not this one, which would start a child again.
        start_built_program(child, QCoreApplication::applicationFilePath(),
                            {QStringLiteral("board_at_the_screens_ratio")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // An exit code of 0 alone would not do, because a skipped test gives it as well. The line
        // in the log shows that the test ran and passed.
        QVERIFY2(output.contains("PASS   : TestForsideWidget::board_at_the_screens_ratio()"), output.constData());
    }

    // ---- Layout memory

    void restore_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<Sizes>("departures");
        QTest::addColumn<Sizes>("arrivals");
        QTest::addColumn<QSize>("window");
        // d stands for a column that the stored layout leaves alone, and start for a window whose
        // size it leaves alone.
        const int d = default_width();
        const QSize start(1400, 900);
        QTest::newRow("nothing stored") << QByteArray() << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
        QTest::newRow("departures only") << QByteArray(R"({"departure_columns":[60,170,80,90,130]})")
                                         << Sizes{60, 170, 80, 90, 130} << Sizes{d, d, d, d, d} << start;
        // A short list sets the columns it has numbers for, and the others keep their width. In
        // the next row a long list has its surplus entries ignored.
        QTest::newRow("three widths") << QByteArray(R"({"departure_columns":[61,62,63]})") << Sizes{61, 62, 63, d, d}
                                      << Sizes{d, d, d, d, d} << start;
        QTest::newRow("seven widths") << QByteArray(R"({"arrival_columns":[71,72,73,74,75,76,77]})")
                                      << Sizes{d, d, d, d, d} << Sizes{71, 72, 73, 74, 75} << start;
        QTest::newRow("everything") << QByteArray(R"({"window_size":[1200,700],"departure_columns":[50,60,70,80,90],)"
                                                  R"("arrival_columns":[55,65,75,85,95]})")
                                    << Sizes{50, 60, 70, 80, 90} << Sizes{55, 65, 75, 85, 95} << QSize(1200, 700);
        // Each entry stands for the column at its own position, and a bad one is skipped without
        // moving the rest up: 120 still goes to the third column, and 81 to the fourth. Text,
        // null, negative numbers, lists, objects and the far too large 1e12 all count as bad.
        QTest::newRow("wrong entries passed over")
            << QByteArray(R"({"departure_columns":[100,"wide",120,null,-5],"arrival_columns":[1e12,[3],{"w":1},81]})")
            << Sizes{100, d, 120, d, d} << Sizes{d, d, d, 81, d} << start;
        QTest::newRow("lists of the wrong kind")
            << QByteArray(R"({"departure_columns":"100","arrival_columns":{"0":100},"window_size":[1200]})")
            << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
        // A window size needs exactly two entries. A third makes it invalid as a whole, unlike the
        // column lists, which are used as far as they go.
        QTest::newRow("window size of three")
            << QByteArray(R"({"window_size":[1200,700,1]})") << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
        QTest::newRow("window size not whole numbers")
            << QByteArray(R"({"window_size":["big",700]})") << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
        QTest::newRow("negative window size")
            << QByteArray(R"({"window_size":[-1200,700]})") << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
        QTest::newRow("layout not an object")
            << QByteArray("[1200,700]") << Sizes{d, d, d, d, d} << Sizes{d, d, d, d, d} << start;
    }
    void restore()
    {
        QFETCH(QByteArray, layout);
        QFETCH(Sizes, departures);
        QFETCH(Sizes, arrivals);
        QFETCH(QSize, window);
        ConfigDocument config = ConfigDocument::object();
        if (!layout.isEmpty())
            config["forside_layout"] = ConfigDocument::parse(layout.constData());
        // A copy to compare with at the end: restoring a layout only reads the document, also when
        // parts of the layout could not be used.
        const ConfigDocument before = config;
        FramedBoard f(config);
        QCOMPARE(widths(f.departures()), departures);
        QCOMPARE(widths(f.arrivals()), arrivals);
        QCOMPARE(f.window.size(), window);
        QCOMPARE(f.config, before);
    }

    void window_size_needs_a_parent()
    {
        ConfigDocument config =
            parse(R"({"forside_layout":{"window_size":[1200,700],"departure_columns":[50,60,70,80,90]}})");
        DebugWidget debug(config);
        ForsideWidget board(config, &debug);
        // No call of restore_layout is made here, so the constructor itself has applied the column
        // widths.
        QCOMPARE(widths(board.findChild<QTableWidget *>(QStringLiteral("departure_table"))),
                 Sizes({50, 60, 70, 80, 90}));
        // The stored size is meant for the window around the board. A board without one must not
        // take the size for itself.
        QVERIFY(board.size() != QSize(1200, 700));
    }

    void save_replaces_layout_and_keeps_other_keys()
    {
        user->write_settings(R"({
  "zeta": {"kept": [1, "to"]},
  "forside_layout": {"extra": true, "window_size": [10, 10]},
  "stationer": [{"StationKort": "KH", "StationLang": "København"}],
  "alpha": null
})");
        FramedBoard f(load_config_document());
        // One column is changed in each table, at different positions, so that swapped lists or
        // columns would be noticed.
        f.departures()->setColumnWidth(1, 155);
        f.arrivals()->setColumnWidth(4, 77);
        f.window.resize(1234, 777);
        f.board->save_layout();

        const QByteArray written = user->read_settings();
        const ConfigDocument saved = ConfigDocument::parse(written.constData());
        std::vector<std::string> keys;
        for (const auto &item : saved.items())
            keys.push_back(item.key());
        // The keys must come back in the order they had in the file, which is not the alphabetical
        // one, with the new layout in the place of the old.
        QCOMPARE(keys, std::vector<std::string>({"zeta", "forside_layout", "stationer", "alpha"}));
        QCOMPARE(saved.at("zeta"), parse(R"({"kept": [1, "to"]})"));
        QCOMPARE(saved.at("stationer").at(0).at("StationLang").get<std::string>(), std::string("København"));
        QVERIFY(saved.at("alpha").is_null());

        const int d = default_width();
        const ConfigDocument expected = ConfigDocument{{"window_size", {1234, 777}},
                                                       {"departure_columns", {d, 155, d, d, d}},
                                                       {"arrival_columns", {d, d, d, d, 77}}};
        // The comparison is made on the text, so the order of the keys counts too. The old key
        // "extra" must be gone, since the layout is replaced as a whole and not merged.
        QCOMPARE(saved.at("forside_layout").dump(), expected.dump());

        // Saving again without a change writes the same file.
        f.board->save_layout();
        QCOMPARE(user->read_settings(), written);
    }

    void main_window_round_trip()
    {
        user->write_settings(R"({"forside_layout": {"window_size": [1200, 700],
                                 "departure_columns": [50, 60, 70, 80, 90]}})");
        // Declared outside the block, because it is needed after the first window has been closed
        // and destroyed.
        QSize closed_size;
        {
            MainWindow window;
            QCOMPARE(window.size(), QSize(1200, 700));
            auto *board = window.findChild<ForsideWidget *>();
            QVERIFY(board);
            auto *departures = board->findChild<QTableWidget *>(QStringLiteral("departure_table"));
            QCOMPARE(widths(departures), Sizes({50, 60, 70, 80, 90}));
            departures->setColumnWidth(2, 111);
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            // The size may change only some time after the window reports itself as maximized, so
            // it is waited for before it is read.
            QTRY_VERIFY(window.size() != QSize(1200, 700));
            closed_size = window.size();
            QVERIFY(window.close());
        }
        const ConfigDocument saved = ConfigDocument::parse(user->read_settings().constData());
        const ConfigDocument &layout = saved.at("forside_layout");
        // What gets stored is the size at closing, here the maximized one, and not the size the
        // window had before.
        QCOMPARE(layout.at("window_size"), ConfigDocument({closed_size.width(), closed_size.height()}));
        QCOMPARE(layout.at("departure_columns"), ConfigDocument({50, 60, 111, 80, 90}));

        // The next start opens a normal window of the size it was closed at.
        MainWindow again;
        // Only the size comes back, not the maximized state, which the stored layout has no key
        // for.
        QCOMPARE(again.size(), closed_size);
        QVERIFY(!again.isMaximized());
    }

    // Messages whose rebuild still waits when the window closes: the close
    // saves the layout as always, and the rebuild, run after the close or
    // dropped with the window, does no harm.
    void close_with_a_rebuild_waiting()
    {
        user->write_settings(R"({"stationer": [{"StationKort": "KH"}]})");
        // Held by a pointer so that the second half of the test can destroy the window at a chosen
        // moment, with a rebuild still in the queue.
        auto window = std::make_unique<MainWindow>();
        auto *debug = window->findChild<DebugWidget *>();
        auto *board = window->findChild<ForsideWidget *>();
        QVERIFY(debug && board);
        QSignalSpy rebuilds(board, &ForsideWidget::tables_rebuilt);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Only the first of the two steps in Board::deliver: the row table handles the message,
        // and the rebuild the board asks for is left waiting on purpose.
        const auto send = [&](const QString &fields) {
            QMetaObject::invokeMethod(debug, "process_row", Qt::QueuedConnection, Q_ARG(QString, message(fields)));
            QCoreApplication::sendPostedEvents(debug, QEvent::MetaCall);
        };
        send(QStringLiteral("KH|3|RO|1|12:04|12:31|V 200"));
        QVERIFY(window->close());
        QVERIFY(ConfigDocument::parse(user->read_settings().constData()).contains("forside_layout"));
        // Closing hides the window but does not destroy it, so the waiting rebuild still runs and
        // fills the table.
        QTRY_COMPARE(rebuilds.size(), 1);
        QCOMPARE(board->findChild<QTableWidget *>(QStringLiteral("departure_table"))->rowCount(), 1);
        send(QStringLiteral("KH|4|RO|1|12:14|12:41|V 200"));
        // The window takes its widgets with it, so debug and board must not be used from here on.
        // The last line then passes if the queue runs without reaching them.
        window.reset();
        QCoreApplication::processEvents();
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below it
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestForsideWidget)
#include "test_forside_widget.moc"
