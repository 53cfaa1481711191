// One settings file through the reader, every value the program reads from
// it (the board, the settings page and the broker connection), the board
// shown in a window of the stored size, and the board's layout save, which
// writes the whole document back.

#include "fuzz_support.h"

#include "config_document.h"
#include "forside_widget.h"
#include "settings_window.h"

#include <QMainWindow>

namespace {

// The broker settings, read as the broker connection reads them.
void read_broker_settings(const ConfigDocument &config)
{
    const ConfigDocument *mqtt = find_member(config, "mqtt");
    if (!mqtt)
        return;
    text_member(*mqtt, "host", QStringLiteral("localhost"));
    text_member(*mqtt, "username");
    text_member(*mqtt, "password");
    if (const ConfigDocument *port = find_member(*mqtt, "port"))
        whole_number(*port);
    if (const ConfigDocument *tls = find_member(*mqtt, "use_tls"))
        truth_value(*tls);
}

// Every locomotive looked up in the picture index, as the board does.
void look_up_pictures(const ConfigDocument &config)
{
    const ConfigDocument *index = find_member(config, "lokomotiv_billeder");
    if (!index || !index->is_object())
        return;
    for (auto it = index->begin(); it != index->end(); ++it)
        text_member(*index, it.key().c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_offscreen_application();
    qputenv("APPDATA", scratch_folder().path().toUtf8());
    if (!init_app_paths(nullptr))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_fuzz_file(CONFIG_FILENAME, fuzz_bytes(data, size));
    QString error;
    bool exists = false;
    ConfigDocument config = read_config_file(CONFIG_FILENAME, &error, &exists);
    FUZZ_CHECK(config.is_object());
    const ConfigDocument as_read = config;

    stations_in_document(config);
    read_broker_settings(config);
    look_up_pictures(config);
    FUZZ_CHECK(config == as_read); // the readers never add a key

    // The board in a window: station selector, column widths, window size.
    QMainWindow window;
    auto *board = new ForsideWidget(config, nullptr);
    window.setCentralWidget(board);
    board->restore_layout();
    FUZZ_CHECK(config == as_read);
    // Shown and painted once, as the main window is at start-up.
    window.show();
    settle_events();

    // The layout save writes the whole document; it reads back as it was.
    board->save_layout();
    const ConfigDocument written = read_config_file(CONFIG_FILENAME, &error, &exists);
    FUZZ_CHECK(error.isEmpty());
    FUZZ_CHECK(written == config);
    settle_events();
    return 0;
}
