#include "debug_window.h"

#include "diagnostics.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// The feed sends text only; anything else is shown as its JSON text, and
// null as an empty cell.
QString field_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

} // namespace

DebugWidget::DebugWidget(ConfigDocument &config) : QWidget(nullptr), config(config)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("<h2>Debug: MQTT-data</h2>"), this));

    table = new QTableWidget(0, column_count, this);
    table->setObjectName(QStringLiteral("debugTable"));
    QStringList labels;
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
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(json_str.toUtf8(), &parse_error);
        if (parse_error.error != QJsonParseError::NoError) {
            print_error_diagnostic(QStringLiteral("process_row: ugyldig JSON (%1 ved tegn %2)")
                                       .arg(parse_error.errorString())
                                       .arg(parse_error.offset));
            return;
        }
        if (!document.isObject()) {
            print_error_diagnostic(QStringLiteral("process_row: JSON er ikke et objekt"));
            return;
        }
        const QJsonObject object = document.object();
        // Every member is checked before anything is written, so a bad message
        // leaves the table and both mappings exactly as they were.
        TrainRow row;
        for (int i = 0; i < column_count; ++i) {
            const auto it = object.constFind(QLatin1String(COLUMNS[static_cast<size_t>(i)]));
            if (it == object.constEnd()) {
                print_error_diagnostic(QStringLiteral("process_row: feltet %1 mangler")
                                           .arg(QLatin1String(COLUMNS[static_cast<size_t>(i)])));
                return;
            }
            row[i] = field_text(it.value());
        }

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
    if (QTableWidgetItem *item = table->item(row, col_idx))
        item->setText(value);
    else
        table->setItem(row, col_idx, new QTableWidgetItem(value));
}
