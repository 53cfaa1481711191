/*
 * Turns each JSON message into a TrainRow and keeps it under its RowKey, both as a table line and
 * in last_row_data. rows_by_key maps a key to its line; lines are only appended here, so a stored
 * number stays right. A message that doesn't parse is reported and changes nothing.
 */
#include "debug_window.h"

#include "diagnostics.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

DebugWidget::DebugWidget(ConfigDocument &config) : QWidget(nullptr), config(config)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("<h2>Debug: MQTT-data</h2>"), this));

    table = new QTableWidget(0, column_count, this);
    table->setObjectName(QStringLiteral("debugTable"));
    QStringList labels;
    // Label i heads the cell filled from row[i], so COLUMNS must keep the order of TrainRow's
    // values.
    for (const char *name : COLUMNS)
        labels << QString::fromLatin1(name);
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
}

void DebugWidget::process_row(const QString &json_str)
{
    // Called from the hand-off's drain or a queued call: an exception leaving
    // it would leave the event loop.
    try {
        QString problem;
        const std::optional<TrainRow> read = row_from_record(json_str, problem);
        if (!read) {
            print_error_diagnostic(QStringLiteral("process_row: ") + problem);
            return;
        }
        const TrainRow &row = *read;

        const RowKey key = row_key(row);
        const auto known = rows_by_key.constFind(key);
        if (known == rows_by_key.cend()) {
            const int line = table->rowCount();
            table->insertRow(line);
            for (int i = 0; i < column_count; ++i)
                _set_cell(line, i, row[i]);
            rows_by_key.insert(key, line);
            last_row_data.insert_or_assign(key, row);
        } else {
            const TrainRow *stored = last_row_data.find(key);
            // An identical repeat skips the cell and map writes; a key without a stored row counts
            // as changed.
            if (!stored || *stored != row) {
                for (int i = 0; i < column_count; ++i)
                    _set_cell(*known, i, row[i]);
                last_row_data.insert_or_assign(key, row);
            }
        }
        emit rowDataUpdated(last_row_data);
    } catch (const std::exception &error) {
        print_error_diagnostic(
            QStringLiteral("process_row: beskeden kunne ikke behandles: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        print_error_diagnostic(QStringLiteral("process_row: beskeden kunne ikke behandles: ukendt fejl"));
    }
}

void DebugWidget::_set_cell(int row, int col_idx, const QString &value)
{
    // A cell has no item until its first write; setItem then gives the table ownership, and later
    // writes reuse it.
    if (QTableWidgetItem *item = table->item(row, col_idx))
        item->setText(value);
    else
        table->setItem(row, col_idx, new QTableWidgetItem(value));
}
