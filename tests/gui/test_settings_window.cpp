/*
 * Drives a SettingsWidget the way a user would, with clicks and typed text, and then compares what
 * the form shows, what the ConfigDocument in memory holds, what the settings file contains and
 * which broker password the credential store returns. The helpers at the top find widgets by
 * object name or visible text and turn tables and documents into text, so that a failed comparison
 * prints both sides. The page edits the caller's document in place: construction may rebuild the
 * picture index, while typed values reach the document and the file on a save or a refresh. The
 * password takes its own path, through a queued read that answers after construction. Objects that
 * answer modal boxes and the folder chooser must exist before the click that opens the dialog.
 */
#include "config_document.h"
#include "credential_store.h"
#include "file_size_limit.h"
#include "modal_boxes.h"
#include "project_fixture.h"
#include "settings_window.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <memory>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// One station table row; a null text is a cell without an item.
struct StationRow
{
    // Null and empty differ on the way in: type_rows() creates no item for a null text but an item
    // with empty text for an empty one. On the way out rows_text() shows both the same.
    QString short_name;
    QString long_name;
};
using StationRows = QVector<StationRow>;

} // namespace

// Lets QTest::addColumn and QFETCH carry a StationRows; declaring the element type is enough for a
// QVector of it. The macro must stand at global scope, which is why the unnamed namespace is
// closed before it and opened again after it.
Q_DECLARE_METATYPE(StationRow)

namespace {

// Both names come back in the index the page builds: line("V 200", "v200.png") gives the key "V
// 200" with the value picture_index_path("v200.png").
QByteArray line(const QString &number, const QString &picture, int field_count = 20)
{
    return ProjectFixture::vehicle_line(number, picture, field_count);
}

// Comparing dumps also compares value types, since a JSON text keeps its quotes: "8883" and 8883
// differ. Callers also pass plain strings and braced lists, which convert to a ConfigDocument on
// the way in.
QString text_of(const ConfigDocument &document)
{
    return QString::fromStdString(document.dump());
}

// A member's JSON text, or "<missing>".
QString member_text(const ConfigDocument &document, const char *key)
{
    // A stored text is dumped with quotes, so the bare <missing> below cannot be mistaken for a
    // value in the document.
    const ConfigDocument *member = find_member(document, key);
    return member ? text_of(*member) : QStringLiteral("<missing>");
}

// Text that does not parse gives a default document instead of an exception, so the caller's
// comparison fails with both sides printed.
ConfigDocument written_settings(const TestUserFolder &user)
{
    try {
        return ConfigDocument::parse(user.read_settings().toStdString());
    } catch (const std::exception &) {
        return ConfigDocument();
    }
}

// Searches the whole widget tree for the object name and the type together, so renaming a widget
// or changing its class breaks the tests. A miss ends the whole run through qFatal, which is why
// callers use the result without a null check.
template <typename T> T *child(QWidget *page, const char *name)
{
    T *widget = page->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s on the page", name);
    return widget;
}

// Matches the complete visible text and returns the first hit, so two buttons with the same text
// could not be told apart here.
QPushButton *button(QWidget *page, const QString &text)
{
    const QList<QPushButton *> buttons = page->findChildren<QPushButton *>();
    const auto found = std::find_if(buttons.begin(), buttons.end(), [&](QPushButton *b) { return b->text() == text; });
    if (found == buttons.end())
        qFatal("no button %s on the page", qPrintable(text));
    return *found;
}

// The press and release are delivered before this returns, nested event loops of modal boxes
// included. Callers can therefore check boxes, document and file on the very next line.
void click(QWidget *page, const QString &text)
{
    QTest::mouseClick(button(page, text), Qt::LeftButton);
}

// A cell without an item reads as a null text, so rows the user added but never typed in can be
// read back too.
StationRows table_rows(QWidget *page)
{
    auto *table = child<QTableWidget>(page, "station_table");
    StationRows rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *kort = table->item(row, 0);
        const QTableWidgetItem *lang = table->item(row, 1);
        rows.append(StationRow{kort ? kort->text() : QString(), lang ? lang->text() : QString()});
    }
    return rows;
}

// StationRow has no operator==, so rows are compared through this text. Two rows come out as
// "KH|København H; RO|Roskilde", and an untouched row as "|".
QString rows_text(const StationRows &rows)
{
    QStringList texts;
    for (const StationRow &row : rows)
        texts << row.short_name + QLatin1Char('|') + row.long_name;
    return texts.join(QStringLiteral("; "));
}

// Appends rows as a user does: "Tilføj række", then typing into the cells.
void type_rows(QWidget *page, const StationRows &rows)
{
    auto *table = child<QTableWidget>(page, "station_table");
    for (const StationRow &row : rows) {
        click(page, QStringLiteral("Tilføj række"));
        // Relies on the button adding the new row at the end of the table.
        const int r = table->rowCount() - 1;
        // Skipping null leaves the cell as the button made it, possibly without an item. setItem()
        // hands the new item over to the table, so nothing is deleted here.
        if (!row.short_name.isNull())
            table->setItem(r, 0, new QTableWidgetItem(row.short_name));
        if (!row.long_name.isNull())
            table->setItem(r, 1, new QTableWidgetItem(row.long_name));
    }
}

// Builds the value expected under "stationer". A null name becomes an empty JSON text, and no rows
// give an empty list, which is not the same as a missing key.
ConfigDocument stations_json(const StationRows &rows)
{
    ConfigDocument list = ConfigDocument::array();
    for (const StationRow &row : rows)
        list.push_back({{"StationKort", row.short_name.toStdString()}, {"StationLang", row.long_name.toStdString()}});
    return list;
}

// Written as summaries() lists a box: the title, a colon and the text.
const QString saved_box = QStringLiteral("Gem: Indstillinger gemt");

// The short name appears exactly as typed, so a blank inside the quotes would show.
QString duplicate_box(const QString &short_name)
{
    return QStringLiteral("Fejl: Station med kort navn '") + short_name + QStringLiteral("' findes allerede");
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and init() and cleanup() run around each row, so rows
// share neither the user folder nor a password entry.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    // Native dialogs are drawn by the platform. Qt's own ones are widgets in this process, which a
    // test can find, read the title of and answer.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    void init()
    {
        // The folder comes before the page because tests look for CONFIG_FILENAME and read the
        // settings file through it.
        user = std::make_unique<TestUserFolder>();
        // Storing an empty password removes the entry, so no test sees one left by the test
        // before. If this fails, Qt Test skips the test function.
        QCOMPARE(store_broker_password_entry(QString()).status, CredentialResult::Ok);
    }

    // Ends the folder together with its test. Without this, init() would construct the next folder
    // while the old one still existed, since make_unique runs before the assignment releases the
    // old object.
    void cleanup() { user.reset(); }

    // ---- Settings page

    // In the room a 7-inch display leaves (800 x 440, less the tab bar) the
    // page's column scrolls: each button can be brought into view and clicked,
    // nothing is squeezed below its size. In a large window nothing scrolls.
    void page_scrolls_in_a_small_window_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scrolls");
        // 410 is the display's 440 less 30 for the tab bar.
        QTest::newRow("800 x 410") << QSize(800, 410) << true;
        QTest::newRow("1400 x 870") << QSize(1400, 870) << false;
    }
    void page_scrolls_in_a_small_window()
    {
        QFETCH(QSize, size);
        QFETCH(bool, scrolls);
        // The page keeps working on this object and a save writes into it, so the document is
        // declared first and outlives the page. The same order holds in the other tests.
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        // A window cannot be made smaller than its layout's minimum, so a larger hint would make
        // the resize below miss its target.
        QVERIFY(page.minimumSizeHint().width() <= 800 && page.minimumSizeHint().height() <= 410);
        page.resize(size);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Checked after the window is exposed, because the window system may give a window another
        // size than the one asked for.
        QCOMPARE(page.size(), size);
        auto *scroll = child<QScrollArea>(&page, "settings_scroll");
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        const QWidget *column = scroll->widget();
        QVERIFY(column->height() >= column->minimumSizeHint().height());
        const QList<QPushButton *> buttons = page.findChildren<QPushButton *>();
        // Makes sure the loop really covers the page's buttons: adding one means changing this
        // count and the list in form_texts_and_styles(). The TLS box is a QCheckBox and is not
        // counted.
        QCOMPARE(buttons.size(), 7);
        for (QPushButton *b : buttons) {
            scroll->ensureWidgetVisible(b);
            // Lets the scrolling and any pending layout take effect before positions are read.
            QCoreApplication::processEvents();
            const QPoint centre = b->mapTo(&page, b->rect().center());
            // childAt() returns the topmost widget at the point, so a button that is covered by
            // another widget or clipped by the scroll area fails here even though it reports
            // itself visible.
            QVERIFY2(page.rect().contains(centre) && page.childAt(centre) == b, qPrintable(b->text()));
            QVERIFY(b->height() >= b->sizeHint().height());
        }
        // The wheel over the port field, which has no focus, leaves the port
        // alone and passes on (Qt hands a wheel event that the user's wheel
        // made on to the parents, the scrolled column among them).
        auto *port = child<QSpinBox>(&page, "mqtt_port");
        // A known value away from both ends of the range: a wheel step that took effect would make
        // it 1884, not be swallowed by a limit.
        port->setValue(1883);
        scroll->ensureWidgetVisible(port);
        QCoreApplication::processEvents();
        const QPoint inside = port->rect().center();
        // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user.
        QWheelEvent wheel(inside, port->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(port, &wheel);
        QCOMPARE(port->value(), 1883);
        // A new event starts out as accepted, so false here shows that the field turned it down.
        QVERIFY(!wheel.isAccepted());
        QVERIFY(!port->hasFocus());
        // Scrolled to the bottom, a click on "Tilføj række" still adds a row.
        scroll->ensureWidgetVisible(child<QPushButton>(&page, "close"));
        auto *add = child<QPushButton>(&page, "add_station_row");
        scroll->ensureWidgetVisible(add);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(child<QTableWidget>(&page, "station_table")->rowCount(), 1);
    }

    void form_texts_and_styles()
    {
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // Every text on the page, top to bottom and left to right.
        QVector<QPair<QPoint, QString>> texts;
        // findChildren() follows the object tree, not the layout, so each text is stored with its
        // position and sorted afterwards.
        for (QWidget *widget : page.findChildren<QWidget *>()) {
            QString text;
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(widget))
                text = b->text();
            else
                continue;
            // The empty-text test also drops buttons that belong to Qt itself, such as the corner
            // button of the table. Widgets scrolled out of view still count as visible. The left
            // edge at half height is taken as the position.
            if (widget->isVisible() && !text.isEmpty())
                texts.append({widget->mapTo(&page, QPoint(0, widget->height() / 2)), text});
        }
        // Widgets side by side in one row may differ a little in height.
        std::sort(texts.begin(), texts.end(), [](const auto &a, const auto &b) { return a.first.y() < b.first.y(); });
        // Splits the list into rows and sorts each from left to right. A row ends at the first
        // text more than 8 pixels below the row's first one: with heights 100, 103 and 140 the
        // first two form a row and 140 starts the next. The first text never exceeds its own
        // limit, so each pass moves forward.
        for (auto row = texts.begin(); row != texts.end();) {
            const auto row_end =
                std::find_if(row, texts.end(), [&](const auto &t) { return t.first.y() > row->first.y() + 8; });
            std::sort(row, row_end, [](const auto &a, const auto &b) { return a.first.x() < b.first.x(); });
            row = row_end;
        }
        QStringList shown;
        for (const auto &entry : texts)
            shown << entry.second;
        const QStringList expected{"1. Vedligehold stationer",
                                   "Tilføj række",
                                   "Fjern valgt række",
                                   "2. Vælg folder med Windigipet projekt",
                                   "WdpProjekt:",
                                   "Vælg mappe",
                                   "Opfrisk Lokomotivbilleder",
                                   "3. Forbind til MQTT",
                                   "Host:",
                                   "Port:",
                                   "Username:",
                                   "Password:",
                                   "Brug TLS (Encryption)",
                                   "Test forbindelse",
                                   "Gem alle indstillinger",
                                   "Luk"};
        QCOMPARE(shown, expected);

        // The indexes are positions in the list above; a text inserted before a heading shifts
        // them.
        for (const QString &heading : {expected[0], expected[3], expected[7]}) {
            const QList<QLabel *> labels = page.findChildren<QLabel *>();
            const auto found =
                std::find_if(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == heading; });
            QVERIFY(found != labels.end());
            QCOMPARE((*found)->styleSheet(), QStringLiteral("font-weight: bold;"));
        }
        for (QPushButton *b : page.findChildren<QPushButton *>()) {
            QCOMPARE(b->styleSheet(), QStringLiteral("background-color: lightgray;"));
            // In a dialog, Enter in a text field presses an autoDefault button, so typing could
            // otherwise start an action by accident.
            QVERIFY(!b->autoDefault());
        }
        auto *table = child<QTableWidget>(&page, "station_table");
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Kort navn"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Langt navn"));
        QCOMPARE(table->minimumHeight(), 150);
        QCOMPARE(child<QSpinBox>(&page, "mqtt_port")->minimum(), 0);
        QCOMPARE(child<QSpinBox>(&page, "mqtt_port")->maximum(), 65535);
        QCOMPARE(child<QLineEdit>(&page, "mqtt_pass")->echoMode(), QLineEdit::Password);
    }

    void first_start_with_empty_document()
    {
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        QCOMPARE(child<QTableWidget>(&page, "station_table")->rowCount(), 0);
        QCOMPARE(child<QLineEdit>(&page, "wdp_edit")->text(), QString());
        QCOMPARE(child<QLineEdit>(&page, "mqtt_host")->text(), QString());
        QCOMPARE(child<QSpinBox>(&page, "mqtt_port")->value(), 1883);
        QCOMPARE(child<QLineEdit>(&page, "mqtt_user")->text(), QString());
        QCOMPARE(child<QLineEdit>(&page, "mqtt_pass")->text(), QString());
        QVERIFY(!child<QCheckBox>(&page, "mqtt_tls")->isChecked());
        // The form shows 1883 as the default port, yet showing a default must not put it into the
        // document.
        QCOMPARE(text_of(config), QStringLiteral("{}"));
        QVERIFY(!QFile::exists(CONFIG_FILENAME));
    }

    void stored_values_fill_form_data()
    {
        // The document text is followed by what the form must show. A row that leaves a key out
        // also checks its default: no stations, empty texts, port 1883 and TLS off.
        QTest::addColumn<QString>("document");
        QTest::addColumn<StationRows>("rows");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("use_tls");
        QTest::newRow("all set")
            << R"({"stationer": [{"StationKort": "KH", "StationLang": "København H"}, {"StationKort": "RO", "StationLang": "Roskilde"}],
                   "mqtt": {"host": "broker.lan", "port": 8883, "username": "tog", "use_tls": true}})"
            << StationRows{{"KH", "København H"}, {"RO", "Roskilde"}} << "broker.lan" << 8883 << "tog" << true;
        // A number inside a text is accepted, with blanks around it ignored.
        QTest::newRow("port as text") << R"({"mqtt": {"port": " 8883 "}})" << StationRows{} << "" << 8883 << ""
                                      << false;
        // Numbers outside the range move to the nearest end, 70000 to 65535 and -1 to 0, rather
        // than falling back to 1883.
        QTest::newRow("port above range")
            << R"({"mqtt": {"port": 70000}})" << StationRows{} << "" << 65535 << "" << false;
        QTest::newRow("port below range") << R"({"mqtt": {"port": -1}})" << StationRows{} << "" << 0 << "" << false;
        // The fraction is cut off, not rounded: 8883.9 shows as 8883.
        QTest::newRow("port with a fraction")
            << R"({"mqtt": {"port": 8883.9}})" << StationRows{} << "" << 8883 << "" << false;
        // A value that yields no number gives the default port, even when a list holds a usable
        // one.
        QTest::newRow("port an array") << R"({"mqtt": {"port": [8883]}})" << StationRows{} << "" << 1883 << "" << false;
        QTest::newRow("port a word") << R"({"mqtt": {"port": "otte"}})" << StationRows{} << "" << 1883 << "" << false;
        QTest::newRow("use_tls 1") << R"({"mqtt": {"use_tls": 1}})" << StationRows{} << "" << 1883 << "" << true;
        QTest::newRow("use_tls 0") << R"({"mqtt": {"use_tls": 0}})" << StationRows{} << "" << 1883 << "" << false;
        // A text is judged by whether it is empty and not by its words, so "false" switches TLS
        // on.
        QTest::newRow("use_tls a text") << R"({"mqtt": {"use_tls": "false"}})" << StationRows{} << "" << 1883 << ""
                                        << true;
        QTest::newRow("use_tls empty text")
            << R"({"mqtt": {"use_tls": ""}})" << StationRows{} << "" << 1883 << "" << false;
        QTest::newRow("use_tls null") << R"({"mqtt": {"use_tls": null}})" << StationRows{} << "" << 1883 << "" << false;
        // Values of another type are not converted: the number 5 leaves the host empty instead of
        // showing "5".
        QTest::newRow("host and user not texts")
            << R"({"mqtt": {"host": 5, "username": ["tog"]}})" << StationRows{} << "" << 1883 << "" << false;
        QTest::newRow("mqtt not an object")
            << R"({"mqtt": "broker.lan"})" << StationRows{} << "" << 1883 << "" << false;
        // Each list entry keeps its row, even the bare 7, which becomes an empty one. A short name
        // that is a number, like 12, shows as empty while the long name beside it is kept.
        QTest::newRow("odd station entries")
            << R"({"stationer": [{"StationLang": "Kun langt"}, {"StationKort": "RO"}, 7, {"StationKort": 12, "StationLang": "Tolv"}]})"
            << StationRows{{"", "Kun langt"}, {"RO", ""}, {"", ""}, {"", "Tolv"}} << "" << 1883 << "" << false;
        QTest::newRow("stationer not a list")
            << R"({"stationer": {"StationKort": "KH"}})" << StationRows{} << "" << 1883 << "" << false;
    }
    void stored_values_fill_form()
    {
        QFETCH(QString, document);
        QFETCH(StationRows, rows);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, username);
        QFETCH(bool, use_tls);
        ConfigDocument config = ConfigDocument::parse(document.toStdString());
        // Taken before the page exists, because the constructor already works on the document.
        const QString before = text_of(config);
        SettingsWidget page(config);
        QCOMPARE(rows_text(table_rows(&page)), rows_text(rows));
        QCOMPARE(child<QLineEdit>(&page, "mqtt_host")->text(), host);
        QCOMPARE(child<QSpinBox>(&page, "mqtt_port")->value(), port);
        QCOMPARE(child<QLineEdit>(&page, "mqtt_user")->text(), username);
        QCOMPARE(child<QCheckBox>(&page, "mqtt_tls")->isChecked(), use_tls);
        // Reading adds nothing to the document.
        QCOMPARE(text_of(config), before);
    }

    // The page does not wait for the store: the field is read-only and empty
    // until the answer has come, then shows it. A save before that leaves the
    // stored entry alone (the read is queued: it cannot have answered yet).
    void password_comes_from_the_credential_store()
    {
        // The blanks around the password show that neither the store nor the page trims it.
        QCOMPARE(store_broker_password_entry(QStringLiteral(" hemmelig ")).status, CredentialResult::Ok);
        ConfigDocument config = ConfigDocument::parse(R"({"mqtt": {"host": "h", "username": "tog"}})");
        SettingsWidget page(config);
        page.show();
        auto *password = child<QLineEdit>(&page, "mqtt_pass");
        QVERIFY(password->isReadOnly());
        QCOMPARE(password->text(), QString());
        {
            MessageBoxAnswerer boxes;
            click(&page, QStringLiteral("Gem alle indstillinger"));
            QCOMPARE(boxes.summaries(), QStringList{saved_box});
        }
        // Looks for the key's name in the raw bytes, so it must not appear at any level of the
        // file.
        QVERIFY(!user->read_settings().contains("password"));
        // The answer arrives through the event loop, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(!password->isReadOnly());
        QCOMPARE(password->text(), QStringLiteral(" hemmelig "));
        // Once the password is loaded, saving an empty field removes the entry. That the entry is
        // still here proves the early save did not treat the unloaded field as a cleared one.
        const CredentialResult entry = read_broker_password_entry();
        QCOMPARE(entry.status, CredentialResult::Ok);
        QCOMPARE(entry.password, QStringLiteral(" hemmelig "));

        // An older file's password still in the document: the store's entry
        // wins over it; without an entry, the field shows it.
        ConfigDocument older = ConfigDocument::parse(R"({"mqtt": {"username": "tog", "password": "gammel"}})");
        for (const QString &expected : {QStringLiteral(" hemmelig "), QStringLiteral("gammel")}) {
            // The password is read once, at construction, so each pass needs a new page.
            SettingsWidget older_page(older);
            auto *field = child<QLineEdit>(&older_page, "mqtt_pass");
            QVERIFY(field->isReadOnly());
            QTRY_VERIFY(!field->isReadOnly());
            QCOMPARE(field->text(), expected);
            // Removes the entry for the next pass: the first page finds " hemmelig " in the store,
            // the second finds nothing and falls back to "gammel" from the document.
            QCOMPARE(store_broker_password_entry(QString()).status, CredentialResult::Ok);
        }
    }

    // A page that goes before its answer has come is not reached by it.
    void page_gone_before_the_answer()
    {
        QCOMPARE(store_broker_password_entry(QStringLiteral("x")).status, CredentialResult::Ok);
        ConfigDocument config = ConfigDocument::object();
        // On the heap, so that the page can be destroyed in the middle of its read. The read-only
        // check below confirms that the answer is still outstanding.
        auto page = std::make_unique<SettingsWidget>(config);
        QVERIFY(child<QLineEdit>(page.get(), "mqtt_pass")->isReadOnly());
        page.reset();
        // Queued behind the page's read: when it answers, that one has had its answer.
        QCOMPARE(read_broker_password_entry().password, QStringLiteral("x"));
    }

    void construction_rebuilds_index_in_memory_data()
    {
        QTest::addColumn<QString>("stored_folder"); // <P> is the project folder; null leaves the key out
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("project folder") << "<P>" << true;
        QTest::newRow("stored text used as it stands") << "<P> " << true;
        // An empty folder text and a missing key both leave the index as it was stored, rather
        // than emptying it.
        QTest::newRow("empty project folder") << "" << false;
        QTest::newRow("no project folder") << QString() << false;
    }
    void construction_rebuilds_index_in_memory()
    {
        QFETCH(QString, stored_folder);
        QFETCH(bool, rebuilt);
        ProjectFixture project;
        project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), {line("V 200", "v200.png")});
        ConfigDocument config = ConfigDocument::object();
        if (!stored_folder.isNull())
            config["WdpProjekt"] = QString(stored_folder).replace("<P>", project.path()).toStdString();
        // OLD tells a kept index from a rebuilt one, since rebuilding replaces the whole object:
        // "<P>" gives just V 200, and "<P> " gives an empty object. The unknown key next to it
        // must survive in each case.
        config["lokomotiv_billeder"] = {{"OLD", "C:/gammel.png"}};
        config["ukendt"] = 1;
        // Copied before the page is built, because the constructor changes config in place.
        ConfigDocument expected = config;
        if (rebuilt) {
            // The stored text is used as it is, blank and all: that folder has no vehicle files.
            const bool exact = stored_folder == QLatin1String("<P>");
            expected["lokomotiv_billeder"] =
                exact ? ConfigDocument{{"V 200", project.picture_index_path("v200.png").toStdString()}}
                      : ConfigDocument::object();
        }
        SettingsWidget page(config);
        QCOMPARE(text_of(config), text_of(expected));
        QVERIFY(!QFile::exists(CONFIG_FILENAME));
    }

    void stations_stored_on_save_data()
    {
        QTest::addColumn<StationRows>("typed");
        QTest::addColumn<StationRows>("stored");
        QTest::addColumn<QStringList>("warnings");
        // Rows without a short name are left out silently; two of them do not count as duplicates
        // of each other.
        QTest::newRow("two untouched rows")
            << StationRows{{QString(), QString()}, {QString(), QString()}} << StationRows{} << QStringList();
        // The first row with a short name wins and later ones are left out, even when their long
        // name differs.
        QTest::newRow("duplicate KH") << StationRows{{"KH", "København H"}, {"RO", "Roskilde"}, {"KH", "Kalundborg H"}}
                                      << StationRows{{"KH", "København H"}, {"RO", "Roskilde"}}
                                      << QStringList{duplicate_box("KH")};
        // There is one warning for each row left out, not one for each name, so three equal rows
        // give two boxes.
        QTest::newRow("three times KH") << StationRows{{"KH", "1"}, {"KH", "2"}, {"KH", "3"}}
                                        << StationRows{{"KH", "1"}}
                                        << QStringList{duplicate_box("KH"), duplicate_box("KH")};
        // Short names are compared exactly, blanks and letter case included, so these two are
        // different stations.
        QTest::newRow("KH and KH with a blank")
            << StationRows{{"KH", "a"}, {"KH ", "b"}} << StationRows{{"KH", "a"}, {"KH ", "b"}} << QStringList();
        QTest::newRow("letter case counts")
            << StationRows{{"kh", "a"}, {"KH", "b"}} << StationRows{{"kh", "a"}, {"KH", "b"}} << QStringList();
        // The short name decides: without one a row is dropped despite its long name, while a
        // missing long name is stored as an empty text.
        QTest::newRow("long name without short name")
            << StationRows{{"", "Kun langt"}, {QString(), "Intet"}, {"RO", QString()}} << StationRows{{"RO", ""}}
            << QStringList();
        // Unlike the host, user name and folder fields, station names are not trimmed.
        QTest::newRow("names kept as typed")
            << StationRows{{" Æ ", " Ærø  "}} << StationRows{{" Æ ", " Ærø  "}} << QStringList();
    }
    void stations_stored_on_save()
    {
        QFETCH(StationRows, typed);
        QFETCH(StationRows, stored);
        QFETCH(QStringList, warnings);
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        page.show();
        type_rows(&page, typed);
        const QString on_screen = rows_text(table_rows(&page));

        // The second save must give the same result: the list is replaced rather than added to,
        // and the warnings come again because the rejected rows are still on the form. A new
        // answerer in each pass starts with an empty list of boxes.
        for (int save = 1; save <= 2; ++save) {
            MessageBoxAnswerer boxes;
            click(&page, QStringLiteral("Gem alle indstillinger"));
            // The warnings come before the confirmation, and a duplicate does not stop the save.
            // The list is copied because << would change the original.
            QCOMPARE(boxes.summaries(), QStringList(warnings) << saved_box);
            for (const SeenBox &box : boxes.boxes())
                QCOMPARE(box.parent, &page);
            QCOMPARE(member_text(config, "stationer"), text_of(stations_json(stored)));
            // Left-out rows stay on the form.
            QCOMPARE(rows_text(table_rows(&page)), on_screen);
        }
        const ConfigDocument written = written_settings(*user);
        QCOMPARE(member_text(written, "stationer"), text_of(stations_json(stored)));
    }

    void whole_selected_rows_are_removed()
    {
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        page.show();
        // The clicks below use item and header positions, which are settled once the window has
        // been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        type_rows(&page, {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}});
        auto *table = child<QTableWidget>(&page, "station_table");
        const QString all = rows_text(table_rows(&page));

        // With nothing selected the button must do nothing, neither removing the last row nor the
        // current one.
        click(&page, QStringLiteral("Fjern valgt række"));
        QCOMPARE(rows_text(table_rows(&page)), all);

        // One cell picked: no whole row is selected.
        const QRect cell = table->visualItemRect(table->item(1, 0));
        // An item view receives its mouse events on the viewport, and visualItemRect() is in the
        // viewport's coordinates.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        // Shows that the click landed; otherwise the unchanged rows below would prove nothing.
        QCOMPARE(table->selectedItems().size(), 1);
        click(&page, QStringLiteral("Fjern valgt række"));
        QCOMPARE(rows_text(table_rows(&page)), all);

        // Rows 2 and 5 picked by their row headers.
        QHeaderView *header = table->verticalHeader();
        // The middle of a row's header section, in the coordinates of the header's viewport.
        const auto header_point = [header](int row) {
            return QPoint(header->width() / 2, header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
        };
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, header_point(1));
        // Ctrl adds this row to the selection instead of replacing it. Indexes 1 and 4 are rows B
        // and E.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, header_point(4));
        QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
        click(&page, QStringLiteral("Fjern valgt række"));
        // Two separate rows reveal a wrong removal order. Taking out index 1 first moves F from 5
        // to 4, so removing index 4 next would delete F and leave E; going from the bottom up
        // avoids that.
        QCOMPARE(rows_text(table_rows(&page)), rows_text({{"A", "1"}, {"C", "3"}, {"D", "4"}, {"F", "6"}}));
        // Adding and removing rows changes just the form; the document waits for a save.
        QCOMPARE(text_of(config), QStringLiteral("{}"));
    }

    void folder_chooser_cancelled()
    {
        ConfigDocument config = ConfigDocument::object();
        SettingsWidget page(config);
        page.show();
        auto *wdp_edit = child<QLineEdit>(&page, "wdp_edit");
        wdp_edit->setText(QStringLiteral("C:/Baner/Anlage1"));
        // A null path stands for cancelling. The braces matter: with round brackets the line would
        // declare a function instead of an object.
        FolderChooserAnswerer chooser{QString()};
        click(&page, QStringLiteral("Vælg mappe"));
        QCOMPARE(chooser.times_answered(), 1);
        QCOMPARE(chooser.title(), QStringLiteral("Vælg WdpProjekt-mappe"));
        QCOMPARE(chooser.parent_widget(), &page);
        QVERIFY(chooser.shows_folders_only());
        // Cancelling returns no folder, and that must not overwrite the text already in the field.
        QCOMPARE(wdp_edit->text(), QStringLiteral("C:/Baner/Anlage1"));
        QCOMPARE(text_of(config), QStringLiteral("{}"));
    }

    // A chosen folder is saved with the index built last; only a refresh
    // rebuilds the index from it.
    void folder_chosen_then_saved_then_refreshed()
    {
        ProjectFixture old_project;
        old_project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), {line("A", "a.png")});
        ProjectFixture new_project;
        new_project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"),
                                       {line("B", "b.png"), line("C", "c.png")});
        ConfigDocument config = ConfigDocument::object();
        config["WdpProjekt"] = old_project.path().toStdString();
        SettingsWidget page(config);
        page.show();
        // Construction has already indexed the old project, so this is its single entry, A.
        const QString old_index = member_text(config, "lokomotiv_billeder");
        QCOMPARE(config["lokomotiv_billeder"].size(), size_t(1));

        FolderChooserAnswerer chooser(new_project.path());
        click(&page, QStringLiteral("Vælg mappe"));
        QCOMPARE(chooser.times_answered(), 1);
        QCOMPARE(child<QLineEdit>(&page, "wdp_edit")->text(), new_project.path());
        // Choosing a folder fills the field and nothing more; the document still names the old
        // project.
        QCOMPARE(member_text(config, "WdpProjekt"), text_of(old_project.path().toStdString()));

        // One answerer covers both clicks below, so its list grows: the second comparison starts
        // with the box from the first save.
        MessageBoxAnswerer boxes;
        click(&page, QStringLiteral("Gem alle indstillinger"));
        QCOMPARE(boxes.summaries(), QStringList{saved_box});
        QCOMPARE(member_text(config, "WdpProjekt"), text_of(new_project.path().toStdString()));
        QCOMPARE(member_text(config, "lokomotiv_billeder"), old_index);

        // A refresh reads the folder from the field and ends with a full save, hence the second
        // confirmation.
        click(&page, QStringLiteral("Opfrisk Lokomotivbilleder"));
        QCOMPARE(boxes.summaries(),
                 (QStringList{saved_box, QStringLiteral("OK: Opdateret 2 lokomotivbilleder."), saved_box}));
        QCOMPARE(member_text(config, "lokomotiv_billeder"),
                 text_of({{"B", new_project.picture_index_path("b.png").toStdString()},
                          {"C", new_project.picture_index_path("c.png").toStdString()}}));
        const ConfigDocument written = written_settings(*user);
        QCOMPARE(member_text(written, "lokomotiv_billeder"), member_text(config, "lokomotiv_billeder"));
    }

    void refresh_shows_count_then_warnings_then_saves_data()
    {
        QTest::addColumn<QString>("folder_text"); // <P> is the project folder
        QTest::addColumn<QString>("stored_folder");
        QTest::addColumn<int>("count");
        // The field's text is trimmed before use, so both vehicles are found. Construction treats
        // a stored text differently and takes it with its blanks.
        QTest::newRow("folder with blanks around it") << "  <P>\t"
                                                      << "<P>" << 2;
        QTest::newRow("no project folder") << "  "
                                           << "" << 0;
        // A folder that yields no vehicles is still stored and reported with a count of 0; it does
        // not stop the save.
        QTest::newRow("no Vehicles folder") << "<P>/Lokbilder"
                                            << "<P>/Lokbilder" << 0;
    }
    void refresh_shows_count_then_warnings_then_saves()
    {
        QFETCH(QString, folder_text);
        QFETCH(QString, stored_folder);
        QFETCH(int, count);
        ProjectFixture project;
        project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), {line("A", "a.png"), line("B", "b.png")});
        ConfigDocument config = ConfigDocument::object();
        config["lokomotiv_billeder"] = {{"OLD", "C:/gammel.png"}};
        SettingsWidget page(config);
        page.show();
        // The repeated KH makes the save inside the refresh raise a warning, so the order of all
        // three boxes can be checked.
        type_rows(&page, {{"KH", "København H"}, {"KH", "Kalundborg H"}});
        child<QLineEdit>(&page, "wdp_edit")->setText(QString(folder_text).replace("<P>", project.path()));

        MessageBoxAnswerer boxes;
        click(&page, QStringLiteral("Opfrisk Lokomotivbilleder"));
        QCOMPARE(boxes.summaries(), (QStringList{QStringLiteral("OK: Opdateret %1 lokomotivbilleder.").arg(count),
                                                 duplicate_box("KH"), saved_box}));
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Information);
        QCOMPARE(boxes.boxes().at(1).icon, QMessageBox::Warning);
        // The old entry must be gone in each case. With a blank folder the index becomes an empty
        // object here, whereas construction with an empty folder keeps the stored one.
        const ConfigDocument *index = find_member(config, "lokomotiv_billeder");
        QVERIFY(index && index->is_object());
        QCOMPARE(int(index->size()), count);
        const std::string folder = QString(stored_folder).replace("<P>", project.path()).toStdString();
        QCOMPARE(member_text(config, "WdpProjekt"), text_of(folder));
        const ConfigDocument written = written_settings(*user);
        // Compares complete documents, so nothing may be in memory that did not reach the file, or
        // the reverse.
        QCOMPARE(text_of(written), text_of(config));
        QCOMPARE(member_text(written, "stationer"), text_of(stations_json({{"KH", "København H"}})));
    }

    void save_writes_the_form_and_keeps_other_keys()
    {
        ConfigDocument config = ConfigDocument::parse(R"({"zeta": {"b": 1, "a": 2},
            "mqtt": {"host": "gammel", "port": 70000, "extra": true, "password": "gammel"},
            "forside_layout": {"window_size": [800, 600]}})");
        SettingsWidget page(config);
        page.show();
        // Typing a password has to wait for the store's answer, because a save before it leaves
        // the entry alone and the new password would not be stored.
        QTRY_VERIFY(!child<QLineEdit>(&page, "mqtt_pass")->isReadOnly());
        QCOMPARE(child<QLineEdit>(&page, "mqtt_pass")->text(), QStringLiteral("gammel"));
        QCOMPARE(child<QSpinBox>(&page, "mqtt_port")->value(), 65535);
        type_rows(&page, {{"KØ", "Køge"}});
        child<QLineEdit>(&page, "wdp_edit")->setText(QStringLiteral(" /baner/anlæg "));
        child<QLineEdit>(&page, "mqtt_host")->setText(QStringLiteral("  broker.lan  "));
        child<QLineEdit>(&page, "mqtt_user")->setText(QStringLiteral("\ttog "));
        child<QLineEdit>(&page, "mqtt_pass")->setText(QStringLiteral("  hemmelig kode  "));
        QTest::mouseClick(child<QCheckBox>(&page, "mqtt_tls"), Qt::LeftButton);

        MessageBoxAnswerer boxes;
        click(&page, QStringLiteral("Gem alle indstillinger"));
        QCOMPARE(boxes.summaries(), QStringList{saved_box});
        // Unknown keys survive at the top level, but "mqtt" is rebuilt from the form, so "extra"
        // and the old "password" disappear. Host, user name and folder lose their outer blanks.
        // The stored port 70000 was shown as 65535, and that value is what gets written back.
        const ConfigDocument expected = ConfigDocument::parse(R"({"zeta": {"b": 1, "a": 2},
            "mqtt": {"host": "broker.lan", "port": 65535, "username": "tog", "use_tls": true},
            "forside_layout": {"window_size": [800, 600]},
            "stationer": [{"StationKort": "KØ", "StationLang": "Køge"}],
            "WdpProjekt": "/baner/anlæg"})");
        QCOMPARE(text_of(config), text_of(expected));
        const QByteArray file = user->read_settings();
        QCOMPARE(text_of(ConfigDocument::parse(file.toStdString())), text_of(expected));
        // The raw bytes are searched as well, so the password cannot have ended up under some
        // other key.
        QVERIFY(!file.contains("hemmelig"));
        QVERIFY(!file.contains("password"));
        const CredentialResult entry = read_broker_password_entry();
        QCOMPARE(entry.status, CredentialResult::Ok);
        QCOMPARE(entry.password, QStringLiteral("  hemmelig kode  "));

        // An empty password removes the entry.
        child<QLineEdit>(&page, "mqtt_pass")->clear();
        click(&page, QStringLiteral("Gem alle indstillinger"));
        QCOMPARE(boxes.summaries(), (QStringList{saved_box, saved_box}));
        QCOMPARE(read_broker_password_entry().status, CredentialResult::NotFound);
    }

#ifndef _WIN32
    void failed_write_is_reported_and_not_called_saved()
    {
        user->write_settings("{\"mqtt\": {\"host\": \"gammel\"}}");
        const QByteArray old_file = user->read_settings();
        ConfigDocument config = ConfigDocument::parse(old_file.toStdString());
        SettingsWidget page(config);
        page.show();
        // Differs from the stored host, so memory and file can be told apart after the failure.
        child<QLineEdit>(&page, "mqtt_host")->setText(QStringLiteral("ny"));

        MessageBoxAnswerer boxes;
        {
            // Holds for this block alone, so the save further down can succeed. It is set up after
            // the old file has been written, and active() confirms that the limit took hold before
            // the click depends on it.
            const FileSizeLimit limit;
            QVERIFY(limit.active());
            click(&page, QStringLiteral("Gem alle indstillinger"));
        }
        // Exactly one box: the error must not be followed by the confirmation.
        QCOMPARE(boxes.boxes().size(), 1);
        const SeenBox &box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Fejl"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QStringLiteral("Indstillingerne kunne ikke gemmes")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QDir::toNativeSeparators(CONFIG_FILENAME)), qPrintable(box.text));
        // The document takes the new values before the file is written, so after a failure memory
        // is ahead of the file. The old file must remain complete, not cut short.
        QCOMPARE(text_of(config["mqtt"]["host"]), QStringLiteral("\"ny\""));
        QCOMPARE(user->read_settings(), old_file);

        // The program goes on, and the next save succeeds.
        click(&page, QStringLiteral("Gem alle indstillinger"));
        // The list still begins with the earlier error, so the last box is the one to look at.
        QCOMPARE(boxes.summaries().last(), saved_box);
        QVERIFY(user->read_settings().contains("\"ny\""));
    }
#endif

    void luk_hides_the_page_and_keeps_the_form()
    {
        ConfigDocument config = ConfigDocument::object();
        QTabWidget tabs;
        // addTab() gives the page to the tab widget, which deletes it. The document is declared
        // before the tabs and so is still there when that happens.
        auto *page = new SettingsWidget(config);
        tabs.addTab(new QWidget, QStringLiteral("Forside"));
        tabs.addTab(page, QStringLiteral("Indstillinger"));
        tabs.setCurrentIndex(1);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto *host = child<QLineEdit>(page, "mqtt_host");
        host->setText(QStringLiteral("ikke gemt"));

        click(page, QStringLiteral("Luk"));
        // Closing hides the page and leaves its tab in place, so the same widget with its unsaved
        // text can come back.
        QTRY_VERIFY(!page->isVisible());
        QVERIFY(tabs.isVisible());
        QCOMPARE(tabs.count(), 2);
        // Setting the index that is already current does nothing, so the way back to the page goes
        // through the other tab.
        tabs.setCurrentIndex(0);
        tabs.setCurrentIndex(1);
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(host->text(), QStringLiteral("ikke gemt"));

        host->setFocus();
        // The key goes to the text field and not to the page, as it would while a user is typing;
        // it must close the page just as the button does.
        QTest::keyClick(host, Qt::Key_Escape);
        QTRY_VERIFY(!page->isVisible());
        QCOMPARE(text_of(config), QStringLiteral("{}"));
        QVERIFY(!QFile::exists(CONFIG_FILENAME));
    }

private:
    // Made anew by init() and released by cleanup(), so it is valid inside a test but not between
    // tests.
    std::unique_ptr<TestUserFolder> user;
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
