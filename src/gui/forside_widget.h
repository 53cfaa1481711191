#pragma once

#include "config_document.h"
#include "picture_index.h"
#include "row_map.h"

#include <QMetaType>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class DebugWidget;
class QComboBox;
class QFrame;
class QLabel;
class QTableWidget;

// The station board under the "Forside" tab: the station selector and the
// departure and arrival tables of the selected station.
class ForsideWidget : public QWidget
{
    Q_OBJECT

public:
    ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget);

    // Fills the station selector from `stationer` in the settings document.
    void populate_station_list();
    // The selector's current station, or nothing when it has no current item.
    std::optional<StationEntry> current_station() const;
    // Alternating rows, the style sheet, no row numbers, whole-row selection,
    // no editing.
    void style_tables();

    // Applies the stored column widths, and the window size once the board
    // stands in the main window.
    void restore_layout();
    // Stores the column widths and the main window's size in the settings
    // document and writes the document to the settings file.
    void save_layout();

    // A new picture cell: the locomotive's picture fitted into 96 x 96 logical
    // pixels, sharp at the screen ratio of `parent`, or "(mangler)" when there
    // is no such file, or "(fejl)" when it gives no picture. The frame is made
    // on `parent` (none by default); without one, the caller owns it.
    // For tests and benchmarks: the board itself takes its cells from its cell pool.
    static QFrame *_make_image_cell(const QString &path, QWidget *parent = nullptr);

signals:
    // After every rebuild of the tables; lets tests and benchmarks count them.
    void tables_rebuilt();

public slots:
    // Keeps a copy of the map (O(1): the rows are shared), so the board is
    // safe whatever the map's owner or the connection's type, and marks the
    // tables out of date. They are rebuilt once, before the next paint, by
    // one queued call: the event loop delivers a burst of messages in one go,
    // and a rebuild after each of them would be work nobody sees.
    void update_from_debug(const RowMap &row_data);
    // Rebuilds both tables in full for the selected station, at once.
    void update_view_tables();
    // The document's lokomotiv_billeder has been replaced: the next rebuild
    // makes the board's picture index again.
    void picture_index_replaced();

private:
    void _rebuild_if_out_of_date();
    // The board's hash of the document's index, made again when that has been replaced.
    const PictureIndex &_current_picture_index();
    void _fill_tables(const QString &short_name);
    void _fill_table(QTableWidget *table, bool departures, const QString &station,
                     const std::vector<const RowMap::Entry *> &rows, const PictureIndex &pictures);

    ConfigDocument &config;
    DebugWidget *debug_widget = nullptr;
    RowMap last_row_data;
    // The tables show an older map than last_row_data.
    bool out_of_date = false;
    // A call of _rebuild_if_out_of_date waits in the event queue.
    bool rebuild_queued = false;
    // The document's lokomotiv_billeder in a hash, and what it was made
    // from: the index object's address and size (null for no index object).
    PictureIndex picture_index;
    bool picture_index_made = false;
    const void *indexed_object = nullptr;
    std::size_t indexed_size = 0;
    QComboBox *station_combo = nullptr;
    QLabel *departure_label = nullptr;
    QTableWidget *departure_table = nullptr;
    QLabel *arrival_label = nullptr;
    QTableWidget *arrival_table = nullptr;
};
