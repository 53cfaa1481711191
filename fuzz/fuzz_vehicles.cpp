// One vehicle data file of a Windigipet project through the picture index
// builder, and the index through the settings file's writer and reader.

#include "fuzz_support.h"

#include "config_document.h"
#include "settings_window.h"
#include "text_util.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QDir(scratch_folder().path()).mkpath(QStringLiteral("Vehicles"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString project = scratch_folder().path();
    write_fuzz_file(project + QStringLiteral("/Vehicles/WDVehicles_Stat_1.DAT"), fuzz_bytes(data, size));

    const ConfigDocument index = build_lokomotiv_billeder_map(project);
    FUZZ_CHECK(index.is_object());
    for (auto it = index.begin(); it != index.end(); ++it) {
        const QString number = QString::fromStdString(it.key());
        FUZZ_CHECK(!number.isEmpty());
        FUZZ_CHECK(trim_unicode(number) == number);
        FUZZ_CHECK(!number.contains(QLatin1Char('\t')));
        FUZZ_CHECK(it->is_string());
        FUZZ_CHECK(!QString::fromStdString(it->get<std::string>()).contains(QLatin1Char('\\')));
    }

    // The index is stored in the settings file and read back unchanged.
    ConfigDocument document = ConfigDocument::object();
    document["lokomotiv_billeder"] = index;
    const QByteArray text = serialize_config(document);
    FUZZ_CHECK(ConfigDocument::parse(text.constData(), text.constData() + text.size()) == document);
    return 0;
}
