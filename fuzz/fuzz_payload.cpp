// One MQTT payload through the decoder and its hand-off record, as the
// network thread handles it, and the row into a row map. No widget: the
// Debug page's table has a target of its own (fuzz_row_table).

#include "fuzz_support.h"

#include "config_document.h"
#include "row_map.h"
#include "train_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<TrainRow> row = checked_row(data, size);
    if (!row)
        return 0;

    // The hand-off record is a JSON object of the seven fields, as texts, in order.
    const QByteArray record = handoff_record(*row).toUtf8();
    const ConfigDocument parsed = ConfigDocument::parse(record.constData(), record.constData() + record.size());
    FUZZ_CHECK(parsed.is_object() && parsed.size() == COLUMNS.size());
    size_t column = 0;
    for (auto it = parsed.begin(); it != parsed.end(); ++it, ++column) {
        FUZZ_CHECK(it.key() == COLUMNS[column]);
        FUZZ_CHECK(it->is_string());
        // Compared as UTF-8: QString::fromStdString would drop a leading byte-order mark.
        FUZZ_CHECK(it->get<std::string>() == row->fields[column].toStdString());
    }

    // The row table reads the same row back.
    QString problem;
    const std::optional<TrainRow> read = row_from_record(handoff_record(*row), problem);
    FUZZ_CHECK(read && *read == *row);

    // A map of this input alone: one kept between inputs would grow with
    // every input, and libFuzzer then runs a leak check after each one.
    RowMap rows;
    rows.insert_or_assign(row_key(*row), *row);
    rows.insert_or_assign(row_key(*row), *row);
    FUZZ_CHECK(rows.size() == 1);
    const TrainRow *stored = rows.find(row_key(*row));
    FUZZ_CHECK(stored != nullptr);
    FUZZ_CHECK(*stored == *row);
    return 0;
}
