#include "forside_widget.h"

#include "diagnostics.h"
#include "locomotive_picture.h"
#include "text_util.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int board_columns = 5;
constexpr int picture_column = 4;

// One table row of the board: track, other station, time, locomotive number
// and picture path.
struct BoardEntry
{
    QString track;
    QString other_station;
    QString time;
    QString locomotive;
    QString picture;
};

// Makes a picture cell label show `path`: the picture (96 x 96 logical pixels,
// made for a screen of `ratio` device pixels to each), with the path as its
// tooltip; "(fejl)" and the diagnostic line when the file gives no picture;
// "(mangler)" when there is no such file. A label that shows exactly that
// already is left alone: each change queues layout work, which a waiting burst
// of messages makes dear (docs/PERFORMANCE.md; bench: BM_EndToEnd).
void show_picture(QLabel *label, const QString &path, qreal ratio)
{
    QPixmap pixmap;
    QString text;
    QString tooltip;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QString error;
        pixmap = fitted_picture(path, &error, ratio);
        if (!pixmap.isNull()) {
            tooltip = path;
        } else {
            print_diagnostic(QStringLiteral("[DEBUG] Kunne ikke loade billede ") + path + QStringLiteral(": ") + error);
            text = QStringLiteral("(fejl)");
        }
    } else {
        text = QStringLiteral("(mangler)");
    }
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    const bool same = pixmap.isNull() ? shown.isNull() && label->text() == text
                                      : !shown.isNull() && shown.cacheKey() == pixmap.cacheKey();
    if (!same) {
        label->clear();
        if (!pixmap.isNull())
            label->setPixmap(pixmap);
        else
            label->setText(text);
    }
    if (label->toolTip() != tooltip)
        label->setToolTip(tooltip);
}

const char picture_cell_name[] = "picture_cell";

// A picture cell's label. A row lower than its picture shows the picture's
// middle; Qt 5's own drawing of a pixmap that carries a ratio other than 1
// (QStyle::drawItemPixmap) takes the part to show in logical pixels from the
// device pixels, so here the label draws such a picture itself, centred on
// whole device pixels. At ratio 1 it draws as any label.
class PictureLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QPixmap shown = pixmap(Qt::ReturnByValue);
        const qreal ratio = shown.devicePixelRatio();
        if (shown.isNull() || ratio == 1.0) {
            QLabel::paintEvent(event);
            return;
        }
        const QSizeF size = QSizeF(shown.size()) / ratio;
        const QRectF area = contentsRect();
        const QPointF corner(std::round((area.left() + (area.width() - size.width()) / 2) * ratio) / ratio,
                             std::round((area.top() + (area.height() - size.height()) / 2) * ratio) / ratio);
        QPainter painter(this);
        painter.drawPixmap(QRectF(corner, size), shown, QRectF(shown.rect()));
    }
};

QFrame *make_image_cell(const QString &path, QWidget *parent, qreal ratio)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(picture_cell_name));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *label = new PictureLabel(frame);
    label->setAlignment(Qt::AlignCenter);
    show_picture(label, path, ratio);
    layout->addWidget(label);
    return frame;
}

// The picture cells of one board table, used again from rebuild to rebuild:
// the table hands a dropped row's cell to destroyEditor, which keeps it, hidden
// on the viewport, for the next rebuild. Making and deleting the cells cost more
// than the rest of a rebuild (docs/PERFORMANCE.md; bench: BM_Message, BM_QueuedBurst).
class PictureCellPool : public QStyledItemDelegate
{
public:
    explicit PictureCellPool(QTableWidget *table) : QStyledItemDelegate(table) {}

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override
    {
        if (editor->objectName() == QLatin1String(picture_cell_name))
            spare.emplace_back(editor);
        else
            QStyledItemDelegate::destroyEditor(editor, index);
    }

    // A cell that shows `path` at the table's screen ratio: a kept one, the
    // one that showed this path first (nothing in it changes then), else a new
    // one without a parent, since only a cell the table reparents takes on the
    // table's font.
    QFrame *cell_for(const QString &path, qreal ratio)
    {
        const auto same = std::find_if(spare.rbegin(), spare.rend(), [&](const QPointer<QWidget> &kept) {
            return kept && kept->property(shown_path_property).toString() == path;
        });
        if (same != spare.rend())
            std::iter_swap(same, spare.rbegin());
        while (!spare.empty()) {
            const QPointer<QWidget> kept = spare.back();
            spare.pop_back();
            auto *frame = qobject_cast<QFrame *>(kept.data());
            QLabel *label = frame ? frame->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
            if (!label)
                continue;
            show_picture(label, path, ratio);
            _remember_path(frame, path);
            return frame;
        }
        QFrame *frame = make_image_cell(path, nullptr, ratio);
        _remember_path(frame, path);
        return frame;
    }

private:
    static constexpr const char *shown_path_property = "sporvisaren_picture_path";

    static void _remember_path(QFrame *frame, const QString &path)
    {
        if (frame->property(shown_path_property).toString() != path)
            frame->setProperty(shown_path_property, path);
    }

    mutable std::vector<QPointer<QWidget>> spare;
};

QTableWidget *make_board_table(QWidget *parent, const QString &object_name, const QStringList &labels)
{
    auto *table = new QTableWidget(0, board_columns, parent);
    table->setObjectName(object_name);
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setItemDelegateForColumn(picture_column, new PictureCellPool(table));
    // An empty, inactive layout: hiding or showing a cell then only marks it out
    // of date instead of queueing a layout request for the viewport, which a
    // waiting burst makes dear (docs/PERFORMANCE.md; bench: BM_EndToEnd).
    auto *idle_layout = new QVBoxLayout(table->viewport());
    idle_layout->setContentsMargins(0, 0, 0, 0);
    idle_layout->setEnabled(false);
    return table;
}

QLabel *make_heading(QWidget *parent, const QString &object_name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(object_name);
    label->setFont(QFont(QStringLiteral("Arial"), 14));
    return label;
}

// Applies stored widths to the table's columns, in order; entries that are
// no whole number in range, and entries beyond the last column, are passed over.
void apply_column_widths(QTableWidget *table, const ConfigDocument *widths)
{
    if (!widths || !widths->is_array())
        return;
    const int count = std::min(static_cast<int>(widths->size()), table->columnCount());
    for (int column = 0; column < count; ++column) {
        const std::optional<long long> width = whole_number((*widths)[static_cast<size_t>(column)]);
        if (width && *width >= 0 && *width <= QWIDGETSIZE_MAX)
            table->setColumnWidth(column, static_cast<int>(*width));
    }
}

// A stored window larger than all screens together (a damaged or foreign
// settings file) would take gigabytes of window memory when shown; it is cut
// to the screens' size, and never below the window's start size.
QSize largest_window_size()
{
    QSize limit(1400, 900);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        limit = limit.expandedTo(screen->availableVirtualSize());
    return limit;
}

ConfigDocument column_widths(const QTableWidget *table)
{
    ConfigDocument widths = ConfigDocument::array();
    for (int column = 0; column < table->columnCount(); ++column)
        widths.push_back(table->columnWidth(column));
    return widths;
}

} // namespace

ForsideWidget::ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget)
    : QWidget(nullptr), config(config), debug_widget(debug_widget)
{
    auto *layout = new QVBoxLayout;

    auto *station_row = new QHBoxLayout;
    station_row->addWidget(new QLabel(QStringLiteral("Station:"), this));
    station_combo = new QComboBox(this);
    station_combo->setObjectName(QStringLiteral("station_combo"));
    station_combo->setFont(QFont(QStringLiteral("Arial"), 14));
    station_combo->setFixedHeight(32);
    connect(station_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ForsideWidget::update_view_tables);
    station_row->addWidget(station_combo);
    station_row->addStretch();
    layout->addLayout(station_row);

    departure_label = make_heading(this, QStringLiteral("departure_label"), QStringLiteral("<b>Afgange</b>"));
    layout->addWidget(departure_label);
    departure_table = make_board_table(this, QStringLiteral("departure_table"),
                                       {QStringLiteral("Fra spor"), QStringLiteral("Til Station"),
                                        QStringLiteral("Afgang"), QStringLiteral("Tog"), QStringLiteral("Billede")});
    layout->addWidget(departure_table);

    arrival_label = make_heading(this, QStringLiteral("arrival_label"), QStringLiteral("<b>Ankomster</b>"));
    layout->addWidget(arrival_label);
    arrival_table = make_board_table(this, QStringLiteral("arrival_table"),
                                     {QStringLiteral("Spor"), QStringLiteral("Fra Station"), QStringLiteral("Ankomst"),
                                      QStringLiteral("Tog"), QStringLiteral("Billede")});
    layout->addWidget(arrival_table);

    setLayout(layout);

    populate_station_list();
    restore_layout();
    update_view_tables();
    style_tables();
}

void ForsideWidget::populate_station_list()
{
    station_combo->clear();
    for (const StationEntry &station : stations_in_document(config)) {
        QString text;
        if (!station.StationKort.isEmpty() && !station.StationLang.isEmpty())
            text = station.StationKort + QStringLiteral(" - ") + station.StationLang;
        else
            text = station.StationKort.isEmpty() ? station.StationLang : station.StationKort;
        station_combo->addItem(text, QVariant::fromValue(station));
    }
}

std::optional<StationEntry> ForsideWidget::current_station() const
{
    const int index = station_combo->currentIndex();
    if (index < 0)
        return std::nullopt;
    return station_combo->itemData(index).value<StationEntry>();
}

void ForsideWidget::update_from_debug(const RowMap &row_data)
{
    last_row_data = row_data;
    out_of_date = true;
    if (rebuild_queued)
        return;
    rebuild_queued = true;
    // With the board as context: a board gone before the call drops it.
    QMetaObject::invokeMethod(this, &ForsideWidget::_rebuild_if_out_of_date, Qt::QueuedConnection);
}

void ForsideWidget::_rebuild_if_out_of_date()
{
    rebuild_queued = false;
    if (out_of_date)
        update_view_tables();
}

void ForsideWidget::update_view_tables()
{
    out_of_date = false;
    const std::optional<StationEntry> station = current_station();
    const QString short_name = station ? station->StationKort : QString();
    departure_table->setRowCount(0);
    arrival_table->setRowCount(0);
    if (!short_name.isEmpty())
        _fill_tables(short_name);
    emit tables_rebuilt();
}

void ForsideWidget::_fill_tables(const QString &short_name)
{
    // Only the station's own rows, in the map's order: the rebuild costs what
    // the board shows, not what the map holds.
    const std::vector<const RowMap::Entry *> rows = last_row_data.rows_for_station(short_name);
    if (rows.empty())
        return; // the index is hashed only once a row needs a picture
    const PictureIndex &pictures = _current_picture_index();
    _fill_table(departure_table, true, short_name, rows, pictures);
    _fill_table(arrival_table, false, short_name, rows, pictures);
}

void ForsideWidget::picture_index_replaced()
{
    picture_index_made = false;
}

// The settings page announces each replacement of the index; one made
// elsewhere shows as another index object or size, checked at each rebuild.
const PictureIndex &ForsideWidget::_current_picture_index()
{
    const ConfigDocument *index = find_member(config, config_keys::lokomotiv_billeder.name);
    const bool is_object = index && index->is_object();
    const void *object = is_object ? &index->get_ref<const ConfigDocument::object_t &>() : nullptr;
    const std::size_t size = is_object ? index->size() : 0;
    if (!picture_index_made || object != indexed_object || size != indexed_size) {
        picture_index = is_object ? PictureIndex(*index) : PictureIndex();
        picture_index_made = true;
        indexed_object = object;
        indexed_size = size;
    }
    return picture_index;
}

void ForsideWidget::_fill_table(QTableWidget *table, bool departures, const QString &station,
                                const std::vector<const RowMap::Entry *> &rows, const PictureIndex &pictures)
{
    const Column here = departures ? FromStation : ToStation;
    const Column track = departures ? FromTrack : ToTrack;
    const Column other = departures ? ToStation : FromStation;
    const Column time = departures ? Depart : Arrive;

    std::vector<BoardEntry> entries;
    for (const RowMap::Entry *entry : rows) {
        const TrainRow &row = entry->second;
        if (row[here] != station)
            continue;
        entries.push_back({row[track], row[other], row[time], row[LokBR], pictures.picture_path(row[LokBR])});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const BoardEntry &a, const BoardEntry &b) {
        return compare_code_points(a.track, b.track) < 0;
    });

    // All rows at once: the view lays itself out once, not once per row.
    table->setRowCount(static_cast<int>(entries.size()));
    auto *cells = static_cast<PictureCellPool *>(table->itemDelegateForColumn(picture_column));
    const qreal ratio = table->devicePixelRatioF();
    int line = 0;
    for (const BoardEntry &entry : entries) {
        table->setItem(line, 0, new QTableWidgetItem(entry.track));
        table->setItem(line, 1, new QTableWidgetItem(entry.other_station));
        table->setItem(line, 2, new QTableWidgetItem(entry.time));
        table->setItem(line, 3, new QTableWidgetItem(entry.locomotive));
        table->setCellWidget(line, picture_column, cells->cell_for(entry.picture, ratio));
        ++line;
    }
}

void ForsideWidget::style_tables()
{
    for (QTableWidget *table : {departure_table, arrival_table}) {
        table->setAlternatingRowColors(true);
        table->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: #ccc; font-size: 12pt; }"
                                            "QHeaderView::section { background-color: #f0f0f0; font-weight: bold; }"));
        table->verticalHeader()->setVisible(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->horizontalHeader()->setStretchLastSection(false);
    }
}

QFrame *ForsideWidget::_make_image_cell(const QString &path, QWidget *parent)
{
    // Without a parent, the highest ratio of the screens (what a window gets
    // before it is placed on one).
    return make_image_cell(path, parent, parent ? parent->devicePixelRatioF() : qGuiApp->devicePixelRatio());
}

void ForsideWidget::restore_layout()
{
    const ConfigDocument *layout = find_member(config, config_keys::forside_layout.name);
    if (!layout)
        return;
    apply_column_widths(departure_table, find_member(*layout, config_keys::forside_layout.departure_columns.name));
    apply_column_widths(arrival_table, find_member(*layout, config_keys::forside_layout.arrival_columns.name));

    const ConfigDocument *size = find_member(*layout, config_keys::forside_layout.window_size.name);
    if (!size || !size->is_array() || size->size() != 2 || !parentWidget())
        return;
    const std::optional<long long> width = whole_number((*size)[0]);
    const std::optional<long long> height = whole_number((*size)[1]);
    if (width && height && *width > 0 && *height > 0 && *width <= QWIDGETSIZE_MAX && *height <= QWIDGETSIZE_MAX)
        window()->resize(QSize(static_cast<int>(*width), static_cast<int>(*height)).boundedTo(largest_window_size()));
}

void ForsideWidget::save_layout()
{
    const QSize size = window()->size();
    ConfigDocument layout = ConfigDocument::object();
    layout[config_keys::forside_layout.window_size.name] = ConfigDocument::array({size.width(), size.height()});
    layout[config_keys::forside_layout.departure_columns.name] = column_widths(departure_table);
    layout[config_keys::forside_layout.arrival_columns.name] = column_widths(arrival_table);
    config[config_keys::forside_layout.name] = std::move(layout);
    write_config(config);
}
