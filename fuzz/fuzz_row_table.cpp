// One MQTT payload through the decoder, its hand-off record and the Debug
// page's row table, as the feed and the page handle it. fuzz_payload runs
// the same payloads through the decoder alone, many times faster.

#include "fuzz_support_app.h"

#include "debug_window.h"
#include "train_message.h"

#include <QApplication>

namespace {

// Lines kept before the row table starts afresh, so a long run stays small.
constexpr int table_lines_kept = 2000;

ConfigDocument config = ConfigDocument::object();
// Replaced now and then, never destroyed at exit (see start_offscreen_application).
DebugWidget *row_table = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_offscreen_application<QApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<TrainRow> row = checked_row(data, size);
    if (!row)
        return 0;

    if (!row_table || row_table->row_data().size() >= table_lines_kept) {
        delete row_table;
        row_table = new DebugWidget(config);
    }
    row_table->process_row(handoff_record(*row));
    // The row table holds exactly the row that was decoded.
    const TrainRow *stored = row_table->row_data().find(row_key(*row));
    FUZZ_CHECK(stored != nullptr);
    FUZZ_CHECK(*stored == *row);
    settle_events();
    return 0;
}
