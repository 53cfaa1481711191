// One settings file through the reader and every typed reader of the
// document, with the keys the program reads: the stations, the project
// folder, the broker settings, the picture index and the board's stored
// layout. No window and no file: fuzz_settings shows the pages, this one
// gives the reader many inputs.

#include "fuzz_support.h"

#include "config_document.h"
#include "picture_index.h"

#include <algorithm>

namespace {

// The board's tables have this many columns; stored widths beyond them are passed over.
constexpr size_t board_columns = 5;

// The settings file's bytes as read_config_file reads them, without the file.
ConfigDocument read_settings_text(const QByteArray &bytes)
{
    QString error;
    return parse_config_bytes(bytes, QStringLiteral("fuzz.json"), &error);
}

// The board's layout memory, read as restore_layout reads it.
void read_layout(const ConfigDocument &config)
{
    const ConfigDocument *layout = find_member(config, "forside_layout");
    if (!layout)
        return;
    for (const char *key : {"departure_columns", "arrival_columns"}) {
        const ConfigDocument *widths = find_member(*layout, key);
        if (!widths || !widths->is_array())
            continue;
        for (size_t column = 0; column < std::min(widths->size(), board_columns); ++column)
            whole_number((*widths)[column]);
    }
    const ConfigDocument *size = find_member(*layout, "window_size");
    if (size && size->is_array() && size->size() == 2) {
        whole_number((*size)[0]);
        whole_number((*size)[1]);
    }
}

// The board's look-up in the document: the number as the row carries it,
// else without its spaces.
QString document_picture_path(const ConfigDocument &index, const QString &locomotive)
{
    QString path = text_member(index, locomotive.toStdString());
    if (path.isEmpty() && !locomotive.isEmpty()) {
        QString compact = locomotive;
        compact.remove(QLatin1Char(' '));
        path = text_member(index, compact.toStdString());
    }
    return path;
}

// Every locomotive of the picture index looked up, in the document and in
// the hash made from it, with and without a space in the number.
void look_up_pictures(const ConfigDocument &config)
{
    const PictureIndex hashed = PictureIndex::of_settings(config);
    const ConfigDocument *index = find_member(config, "lokomotiv_billeder");
    if (!index || !index->is_object()) {
        FUZZ_CHECK(hashed.size() == 0);
        return;
    }
    for (auto it = index->begin(); it != index->end(); ++it) {
        const QString number = QString::fromStdString(it.key());
        for (const QString &asked : {number, number + QLatin1Char(' '), QLatin1Char(' ') + number})
            FUZZ_CHECK(hashed.picture_path(asked) == document_picture_path(*index, asked));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ConfigDocument config = read_settings_text(fuzz_bytes(data, size));
    // A copy on purpose: compared at the end, it shows that no reader added a key.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const ConfigDocument as_read = config;

    // The settings page and the feed.
    const StationList stations = stations_in_document(config);
    const ConfigDocument *list = find_member(config, "stationer");
    FUZZ_CHECK(static_cast<size_t>(stations.size()) == (list && list->is_array() ? list->size() : 0));
    // The list as the settings page stores it reads back the same.
    ConfigDocument stored = ConfigDocument::object();
    stored["stationer"] = stations_to_document(stations);
    const StationList again = stations_in_document(stored);
    FUZZ_CHECK(again.size() == stations.size());
    for (int i = 0; i < stations.size(); ++i) {
        FUZZ_CHECK(again[i].StationKort == stations[i].StationKort);
        FUZZ_CHECK(again[i].StationLang == stations[i].StationLang);
    }
    text_member(config, "WdpProjekt");
    broker_settings(config);
    if (const ConfigDocument *mqtt = find_member(config, config_keys::mqtt.name))
        text_member(*mqtt, config_keys::mqtt.password);
    // The board.
    look_up_pictures(config);
    read_layout(config);
    FUZZ_CHECK(config == as_read); // the readers never add a key

    // The document as the settings write makes it reads back as it was.
    const QByteArray text = serialize_config(config);
    FUZZ_CHECK(read_settings_text(text) == config);
    return 0;
}
