#pragma once

#include "config_document.h"
#include "row_map.h"
#include "train_message.h"

#include <QHash>
#include <QWidget>

class QTableWidget;

// The Debug page: the one store of received rows, one table line per RowKey.
class DebugWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DebugWidget(ConfigDocument &config);

    const RowMap &row_data() const { return last_row_data; }

signals:
    // The whole row map, after every processed message, changed or not.
    void rowDataUpdated(const RowMap &row_data);

public slots:
    // One decoded message as JSON object text, from the network thread by way
    // of the hand-off queue (RowHandoff).
    void process_row(const QString &json_str);

private:
    void _set_cell(int row, int col_idx, const QString &value);

    ConfigDocument &config;
    QTableWidget *table = nullptr;
    QHash<RowKey, int> rows_by_key;
    RowMap last_row_data;
};
