#include "forside_widget.h"

#include "diagnostics.h"
#include "text_util.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace {

constexpr int picture_box = 96;
constexpr int board_columns = 5;

// The board's map before the row table has announced one.
const RowMap empty_row_map;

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

// The side that is not fitted to 96: of the two whole numbers around the
// exact value, the one whose width-to-height ratio is closer to w / h (the
// smaller on a tie), and at least 1. Ratios are compared exactly, in whole
// numbers.
int fitted_side(long long w, long long h, bool height_is_fixed)
{
    const long long full = height_is_fixed ? w : h;
    const long long other = height_is_fixed ? h : w;
    const long long lower = full * picture_box / other;
    const long long upper = lower + 1;
    if (lower < 1)
        return 1;
    // Distance of nw/nh from w/h is |nw*h - w*nh| / (nh*h); h is common.
    auto distance_numerator = [&](long long side) {
        const long long nw = height_is_fixed ? side : picture_box;
        const long long nh = height_is_fixed ? picture_box : side;
        return std::llabs(nw * h - w * nh);
    };
    const long long nh_lower = height_is_fixed ? picture_box : lower;
    const long long nh_upper = height_is_fixed ? picture_box : upper;
    // lower is closer or equal when d(lower)/nh_lower <= d(upper)/nh_upper.
    return distance_numerator(lower) * nh_upper <= distance_numerator(upper) * nh_lower ? static_cast<int>(lower)
                                                                                        : static_cast<int>(upper);
}

// Decodes, converts and scales one picture file. Returns a null pixmap and
// sets *error when any step fails.
QPixmap load_picture(const QString &path, QString *error)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        *error = reader.errorString();
        return QPixmap();
    }
    const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
    decoded = QImage();
    if (rgba.isNull() || rgba.width() < 1 || rgba.height() < 1) {
        *error = QStringLiteral("billedet kunne ikke omdannes til RGBA");
        return QPixmap();
    }

    const QSize target = fit_into_96(rgba.size());
    const int width = target.width();
    const int height = target.height();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    if (target == rgba.size()) {
        for (int y = 0; y < height; ++y)
            std::copy_n(rgba.constScanLine(y), static_cast<size_t>(width) * 4u,
                        pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u);
    } else if (!stbir_resize_uint8_generic(rgba.constBits(), rgba.width(), rgba.height(),
                                           static_cast<int>(rgba.bytesPerLine()), pixels.data(), width, height,
                                           width * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                           STBIR_COLORSPACE_LINEAR, nullptr)) {
        *error = QStringLiteral("billedet kunne ikke skaleres");
        return QPixmap();
    }

    const QImage scaled(pixels.data(), width, height, width * 4, QImage::Format_RGBA8888);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    if (pixmap.isNull())
        *error = QStringLiteral("billedet kunne ikke vises");
    return pixmap;
}

// The picture path for a locomotive number: as the row carries it, else
// with its spaces (U+0020 only) removed.
QString picture_path(const ConfigDocument *picture_index, const QString &locomotive)
{
    if (!picture_index)
        return QString();
    QString path = text_member(*picture_index, locomotive.toUtf8().constData());
    if (path.isEmpty() && !locomotive.isEmpty()) {
        QString compact = locomotive;
        compact.remove(QLatin1Char(' '));
        path = text_member(*picture_index, compact.toUtf8().constData());
    }
    return path;
}

QTableWidget *make_board_table(QWidget *parent, const QString &object_name, const QStringList &labels)
{
    auto *table = new QTableWidget(0, board_columns, parent);
    table->setObjectName(object_name);
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setStretchLastSection(false);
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

ConfigDocument column_widths(const QTableWidget *table)
{
    ConfigDocument widths = ConfigDocument::array();
    for (int column = 0; column < table->columnCount(); ++column)
        widths.push_back(table->columnWidth(column));
    return widths;
}

} // namespace

QSize fit_into_96(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= picture_box && h <= picture_box)
        return size;
    if (h >= w)
        return QSize(fitted_side(w, h, true), picture_box);
    return QSize(picture_box, fitted_side(w, h, false));
}

ForsideWidget::ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget)
    : QWidget(nullptr), config(config), debug_widget(debug_widget), last_row_data(&empty_row_map)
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
    last_row_data = &row_data;
    update_view_tables();
}

void ForsideWidget::update_view_tables()
{
    const std::optional<StationEntry> station = current_station();
    const QString short_name = station ? station->StationKort : QString();
    departure_table->setRowCount(0);
    arrival_table->setRowCount(0);
    if (short_name.isEmpty())
        return;
    const ConfigDocument *picture_index = find_member(config, "lokomotiv_billeder");
    fill_table(departure_table, true, short_name, picture_index);
    fill_table(arrival_table, false, short_name, picture_index);
}

void ForsideWidget::fill_table(QTableWidget *table, bool departures, const QString &station,
                               const ConfigDocument *picture_index)
{
    const Column here = departures ? FromStation : ToStation;
    const Column track = departures ? FromTrack : ToTrack;
    const Column other = departures ? ToStation : FromStation;
    const Column time = departures ? Depart : Arrive;

    std::vector<BoardEntry> entries;
    for (const RowMap::Entry &entry : *last_row_data) {
        const TrainRow &row = entry.second;
        if (row[here] != station)
            continue;
        entries.push_back({row[track], row[other], row[time], row[LokBR], picture_path(picture_index, row[LokBR])});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const BoardEntry &a, const BoardEntry &b) {
        return compare_code_points(a.track, b.track) < 0;
    });

    for (const BoardEntry &entry : entries) {
        const int line = table->rowCount();
        table->insertRow(line);
        table->setItem(line, 0, new QTableWidgetItem(entry.track));
        table->setItem(line, 1, new QTableWidgetItem(entry.other_station));
        table->setItem(line, 2, new QTableWidgetItem(entry.time));
        table->setItem(line, 3, new QTableWidgetItem(entry.locomotive));
        table->setCellWidget(line, 4, _make_image_cell(entry.picture));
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

QFrame *ForsideWidget::_make_image_cell(const QString &path)
{
    auto *frame = new QFrame;
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *label = new QLabel(frame);
    label->setAlignment(Qt::AlignCenter);

    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QString error;
        const QPixmap pixmap = load_picture(path, &error);
        if (!pixmap.isNull()) {
            label->setPixmap(pixmap);
            label->setToolTip(path);
        } else {
            print_diagnostic(QStringLiteral("[DEBUG] Kunne ikke loade billede ") + path + QStringLiteral(": ") + error);
            label->setText(QStringLiteral("(fejl)"));
        }
    } else {
        label->setText(QStringLiteral("(mangler)"));
    }

    layout->addWidget(label);
    return frame;
}

void ForsideWidget::restore_layout()
{
    const ConfigDocument *layout = find_member(config, "forside_layout");
    if (!layout)
        return;
    apply_column_widths(departure_table, find_member(*layout, "departure_columns"));
    apply_column_widths(arrival_table, find_member(*layout, "arrival_columns"));

    const ConfigDocument *size = find_member(*layout, "window_size");
    if (!size || !size->is_array() || size->size() != 2 || !parentWidget())
        return;
    const std::optional<long long> width = whole_number((*size)[0]);
    const std::optional<long long> height = whole_number((*size)[1]);
    if (width && height && *width > 0 && *height > 0 && *width <= QWIDGETSIZE_MAX && *height <= QWIDGETSIZE_MAX)
        window()->resize(static_cast<int>(*width), static_cast<int>(*height));
}

void ForsideWidget::save_layout()
{
    const QSize size = window()->size();
    ConfigDocument layout = ConfigDocument::object();
    layout["window_size"] = ConfigDocument::array({size.width(), size.height()});
    layout["departure_columns"] = column_widths(departure_table);
    layout["arrival_columns"] = column_widths(arrival_table);
    config["forside_layout"] = std::move(layout);
    write_config(config);
}
