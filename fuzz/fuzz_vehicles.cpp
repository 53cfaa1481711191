// One vehicle data file of a Windigipet project through the picture index
// builder, and the index through the settings file's writer and reader.
// Vehicle data only: the folder listing around it reads no input.

#include "fuzz_support.h"

#include "config_document.h"
#include "text_util.h"
#include "vehicle_data.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QDir(scratch_folder().path()).mkpath(QStringLiteral("Vehicles"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString project = scratch_folder().path();
    const QString file = project + QStringLiteral("/Vehicles/WDVehicles_Stat_1.DAT");
    write_fuzz_file(file, fuzz_bytes(data, size));

    ConfigDocument index = ConfigDocument::object();
    IndexBuilder builder(index);
    VehicleFileBudget budget;
    read_vehicle_file(file, project, builder, budget);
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
