/*
 * Prepares a simulated layout for the board: a Windigipet project folder with two vehicle data
 * files and drawn pictures, and a settings file that points at it. One fixed table of locomotives
 * feeds both the project and the trains. generate_project turns each row into a vehicle line and,
 * where one is wanted, a picture; locomotive_numbers hands out the same rows as plain numbers in
 * the same order. The two writers share no state and do not call each other: write_layout_settings
 * records the folder's path without looking inside it. Both stop at the first failed write and
 * return false.
 */
#include "demo_project.h"

#include "config_document.h"
#include "config_keys.h"
#include "layout.h"
#include "windigipet_project.h"

#include <QByteArrayList>
#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace {

// Objects at this level are initialised in the order they are written, and the liveries below are
// built from these colours, so the colours have to stay above them. Several liveries share a
// colour: changing dsb_red alters six of them.
const QColor dsb_red(200, 16, 46);
const QColor black(32, 32, 34);
const QColor grey(96, 96, 102);
const QColor cream(236, 226, 196);
const QColor maroon(118, 32, 40);
const QColor white(242, 242, 240);

const Livery red_black{dsb_red, black, grey};
const Livery red_white{dsb_red, white, grey};
const Livery nohab{maroon, cream, grey};
const Livery ic3{white, dsb_red, black};
const Livery red_cream{dsb_red, cream, grey};
const Livery steam_black{black, dsb_red, black};
const Livery steam_green{QColor(34, 78, 52), dsb_red, black};
const Livery db_red{QColor(190, 40, 48), QColor(210, 210, 210), grey};
const Livery sbb_green{QColor(30, 96, 64), QColor(210, 210, 210), grey};
const Livery sj_orange{QColor(226, 104, 30), black, grey};
const Livery old_brown{QColor(120, 84, 52), QColor(226, 190, 80), QColor(70, 60, 50)};
const Livery oresund{QColor(220, 222, 226), QColor(60, 60, 70), QColor(60, 60, 70)};

// Picture size in pixels for rows that name no size of their own. It is wider in proportion than
// it is high, but less so than the 320 by 112 box of the drawing code, so the width decides the
// scale.
const QSize standard(240, 110);

// Fills in a row with the same number for the trains and for the data file; listed_as changes the
// latter afterwards. picture_drawn keeps its default of true, so a row made here gets a picture
// file unless without_picture clears the flag.
Locomotive drawn(const QString &number, const QString &picture, LocomotiveKind kind, const Livery &livery,
                 QSize size = standard, PictureSetting setting = PictureSetting::Sky)
{
    Locomotive locomotive;
    locomotive.number = number;
    locomotive.data_number = number;
    locomotive.picture = picture;
    locomotive.kind = kind;
    locomotive.livery = livery;
    locomotive.size = size;
    locomotive.setting = setting;
    return locomotive;
}

// The picture name is still written to the vehicle data file, but generate_project creates no file
// for it. The livery passed on here is only a filler, since nothing is drawn with it.
Locomotive without_picture(const QString &number, const QString &picture, LocomotiveKind kind)
{
    Locomotive locomotive = drawn(number, picture, kind, red_black);
    locomotive.picture_drawn = false;
    return locomotive;
}

// Works on its own copy of the row and changes only data_number. The trains and the drawn picture
// go on using number: "MY 1101" appears in messages and on the locomotive, "MY1101" in the data
// file.
Locomotive listed_as(Locomotive locomotive, const QString &data_number)
{
    locomotive.data_number = data_number;
    return locomotive;
}

// The vehicle data file that lists a locomotive: engines in the first,
// railcars and steam locomotives in the second.
int data_file_of(const Locomotive &locomotive)
{
    // The result must be 1 or 2, because generate_project subtracts one and uses it as an index
    // into its two lists of lines. Shunters fall under the first file together with diesel and
    // electric engines.
    return locomotive.kind == LocomotiveKind::Railcar || locomotive.kind == LocomotiveKind::Steam ? 2 : 1;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Row order matters: Timetable hands numbers out from the front, one for each of its
// thirteen starts. A row inserted in the first block therefore pushes the last one of that block,
// MR 4001, into the depot.
const QVector<Locomotive> &layout_locomotives()
{
    using K = LocomotiveKind;
    using S = PictureSetting;
    // The first thirteen are on the trains at 06:00; the others wait in the
    // depot. Among the first are the pictures worth seeing at once: the
    // large photograph, the one on a clear background, the ones smaller
    // than a picture cell, and two locomotives whose picture is missing.
    static const QVector<Locomotive> locomotives = {
        drawn(QStringLiteral("MZ 1401"), QStringLiteral("mz_1401.png"), K::Diesel, red_black),
        drawn(QStringLiteral("EA 3001"), QStringLiteral("ea_3001.png"), K::Electric, red_white),
        listed_as(drawn(QStringLiteral("MY 1101"), QStringLiteral("my_1101.png"), K::Diesel, nohab),
                  QStringLiteral("MY1101")),
        drawn(QStringLiteral("MF 5001"), QStringLiteral("ic3/mf_5001.png"), K::Railcar, ic3, QSize(360, 100)),
        without_picture(QStringLiteral("MZ 1456"), QStringLiteral("mz_1456.png"), K::Diesel),
        drawn(QStringLiteral("E 991"), QStringLiteral("e_991.jpg"), K::Steam, steam_black, QSize(2400, 1600),
              S::Landscape),
        drawn(QStringLiteral("ØSJ 5"), QStringLiteral("øsj_5.png"), K::Steam, steam_green, QSize(200, 120), S::Clear),
        drawn(QStringLiteral("V 200"), QStringLiteral("v_200.jpg"), K::Diesel, db_red, QSize(320, 150)),
        without_picture(QStringLiteral("EA 3011"), QStringLiteral("ea_3011.png"), K::Electric),
        drawn(QStringLiteral("MT 151"), QStringLiteral("mt_151.png"), K::Shunter, old_brown, QSize(90, 60)),
        drawn(QStringLiteral("ME 1513"), QStringLiteral("me_1513.png"), K::Diesel, red_white),
        drawn(QStringLiteral("Hs 385"), QStringLiteral("hs_385.png"), K::Steam, steam_black, QSize(120, 200)),
        drawn(QStringLiteral("MR 4001"), QStringLiteral("mr_4001.bmp"), K::Railcar, red_cream, QSize(260, 90)),

        drawn(QStringLiteral("EG 3101"), QStringLiteral("eg_3101.png"), K::Electric, red_black),
        drawn(QStringLiteral("BR 218 001"), QStringLiteral("br_218_001.jpg"), K::Diesel, db_red, QSize(300, 140)),
        drawn(QStringLiteral("F 654"), QStringLiteral("f_654.png"), K::Steam, steam_black, QSize(160, 160)),
        drawn(QStringLiteral("Æ 25"), QStringLiteral("æ_25.png"), K::Shunter, old_brown, QSize(200, 120)),
        drawn(QStringLiteral("MX 1001"), QStringLiteral("mx_1001.png"), K::Diesel, nohab, QSize(200, 100)),
        drawn(QStringLiteral("ME 1501"), QStringLiteral("me_1501.png"), K::Diesel, red_white),
        drawn(QStringLiteral("EA 3022"), QStringLiteral("ea_3022.png"), K::Electric, red_white),
        drawn(QStringLiteral("BR 103 113"), QStringLiteral("br_103_113.png"), K::Electric, red_cream, QSize(280, 110)),
        drawn(QStringLiteral("Re 4/4 II 11161"), QStringLiteral("re44_11161.png"), K::Electric, sbb_green),
        drawn(QStringLiteral("Rc 1007"), QStringLiteral("rc_1007.jpg"), K::Electric, sj_orange),
        without_picture(QStringLiteral("MF 5047"), QStringLiteral("ic3/mf_5047.png"), K::Railcar),
        drawn(QStringLiteral("K 563"), QStringLiteral("k_563.png"), K::Steam, steam_green),
        drawn(QStringLiteral("P 917"), QStringLiteral("p_917.png"), K::Steam, steam_black, QSize(300, 140)),
        drawn(QStringLiteral("MQ 4901"), QStringLiteral("mq_4901.png"), K::Railcar, red_cream),
        drawn(QStringLiteral("ET 4301"), QStringLiteral("et_4301.png"), K::Railcar, oresund, QSize(360, 100)),
        drawn(QStringLiteral("MY 1159"), QStringLiteral("my_1159.png"), K::Diesel, nohab),
        drawn(QStringLiteral("EG 3108"), QStringLiteral("eg_3108.png"), K::Electric, red_black),
        drawn(QStringLiteral("Må 463"), QStringLiteral("må_463.png"), K::Shunter, red_black, QSize(180, 110)),
        drawn(QStringLiteral("MZ 1405"), QStringLiteral("mz_1405.png"), K::Diesel, red_black),
        drawn(QStringLiteral("Di 4 651"), QStringLiteral("di4_651.png"), K::Diesel, db_red),
        drawn(QStringLiteral("MK 607"), QStringLiteral("mk_607.png"), K::Shunter, old_brown),
        drawn(QStringLiteral("ME 1530"), QStringLiteral("me_1530.png"), K::Diesel, red_black),
    };
    return locomotives;
}

// Gives number, not data_number, because this is the spelling the trains carry. The order of the
// table is kept, as the depot's queue depends on it.
QStringList locomotive_numbers()
{
    QStringList numbers;
    for (const Locomotive &locomotive : layout_locomotives())
        numbers << locomotive.number;
    return numbers;
}

// Creates the folder first, then adds pictures while collecting the vehicle lines, and writes the
// two data files last. A failure partway returns at once and leaves what has been written so far
// in place.
bool generate_project(const QString &folder, QString *error)
{
    const WindigipetProject project(folder);
    if (!project.create(error))
        return false;
    // Windigipet starts its files with a line of its own, which has too few
    // fields to be taken for a vehicle.
    QByteArrayList lines[2] = {{"WDVehicles Stat\t1"}, {"WDVehicles Stat\t2"}};
    // The line is added before the check for a picture, so that a locomotive without one is still
    // listed under its picture name.
    for (const Locomotive &locomotive : layout_locomotives()) {
        lines[data_file_of(locomotive) - 1]
            << WindigipetProject::vehicle_line(locomotive.data_number, locomotive.picture);
        if (!locomotive.picture_drawn)
            continue;
        // The file's suffix decides the quality: 90 for JPEG, and -1, Qt's value for the default
        // setting, for the rest. Lower case makes "JPG" count as "jpg".
        const QString suffix = QFileInfo(locomotive.picture).suffix().toLower();
        const int quality = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? 90 : -1;
        if (!project.add_picture(locomotive.picture,
                                 draw_locomotive_picture(locomotive.kind, locomotive.livery, locomotive.number,
                                                         locomotive.size, locomotive.setting),
                                 quality, error))
            return false;
    }
    // The second file is attempted only when the first was written, so error describes the first
    // failure.
    return project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), lines[0], "\r\n", error) &&
           project.write_vehicle_file(QStringLiteral("WDVehicles_Stat_2.DAT"), lines[1], "\r\n", error);
}

// Reads the existing settings, replaces three entries and writes the whole document back; entries
// under other keys pass through unchanged. error must point to a string, as it is written through
// directly when the folder cannot be made.
bool write_layout_settings(const QString &settings_file, const QString &project_folder, const QString &host, int port,
                           QString *error)
{
    bool exists = false;
    QString read_error;
    ConfigDocument config = read_config_file(settings_file, &read_error, &exists);

    StationList stations;
    for (const SimStation &station : layout_stations())
        stations.push_back({station.short_name, station.long_name});
    // Each of the three assignments replaces the entire entry. Stations that were in the file
    // before are not merged with those of the layout.
    config[config_keys::stationer.name] = stations_to_document(stations);
    // A relative folder is resolved against the current directory now, so the stored path does not
    // depend on where the reader is started. Started in /work, "demo/../project" is stored as
    // /work/project.
    config[config_keys::WdpProjekt.name] = QDir::cleanPath(QFileInfo(project_folder).absoluteFilePath()).toStdString();
    config[config_keys::mqtt.name] = broker_settings_document(host, port, QString(), false);

    // The settings file may lie in a folder that does not exist yet. mkpath creates missing
    // parents too and also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(settings_file).absolutePath())) {
        *error = QStringLiteral("cannot create the folder of %1").arg(settings_file);
        return false;
    }
    return write_config(config, settings_file, error);
}
