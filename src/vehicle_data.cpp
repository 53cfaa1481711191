#include "vehicle_data.h"

#include "diagnostics.h"
#include "fs_path.h"
#include "text_util.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace {

// Fields of a vehicle data line, counted from 1.
constexpr int locomotive_number_field = 4;
constexpr int picture_name_field = 20;

bool matches_at(const QString &name, int offset, const QString &part, bool ignore_case)
{
    for (int i = 0; i < part.size(); ++i) {
        const QChar c = name[offset + i];
        if (c != part[i] && !(ignore_case && c.toUpper() == part[i].toUpper()))
            return false;
    }
    return true;
}

// One line of a vehicle data file, without its line end.
void add_vehicle_line(const QString &line, const QString &wdp_folder, IndexBuilder &index)
{
    const QStringList fields = trim_unicode(line).split(QLatin1Char('\t'));
    if (fields.size() < picture_name_field)
        return;
    const QString number = trim_unicode(fields[locomotive_number_field - 1]);
    const QString picture = trim_unicode(fields[picture_name_field - 1]);
    if (number.isEmpty() || picture.isEmpty())
        return;
    index.set(number.toStdString(), lokomotiv_billede_path(wdp_folder, picture).toStdString());
}

// Lines end at LF, CR LF or a lone CR. An empty "line" between CR and LF is
// passed on like any other empty line, and no empty line is used.
void add_vehicle_text(const QString &text, const QString &wdp_folder, IndexBuilder &index)
{
    int start = 0;
    for (int i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r')) {
            add_vehicle_line(text.mid(start, i - start), wdp_folder, index);
            start = i + 1;
        }
    }
}

void read_file_into(const QString &file_path, const QString &wdp_folder, IndexBuilder &index)
{
    const QString shown = QDir::toNativeSeparators(file_path);
    // A pipe or device named like a vehicle data file would hold the page
    // until something writes to it; only regular files are read.
    const QFileInfo info(file_path);
    if (info.exists() && !info.isFile()) {
        print_error_diagnostic(
            QStringLiteral("Køretøjsfilen %1 kunne ikke læses: den er ikke en almindelig fil").arg(shown));
        return;
    }
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 kunne ikke åbnes: %2").arg(shown, file.errorString()));
        return;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        // Whole lines read before the failure still count; a part of a line does not.
        bytes.truncate(std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r')) + 1);
        print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 kunne ikke læses: %2").arg(shown, file.errorString()));
    }
    add_vehicle_text(decode_utf8_replacing(bytes), wdp_folder, index);
}

} // namespace

bool is_vehicle_data_file_name(const QString &name, bool ignore_case)
{
    static const QString prefix = QStringLiteral("WDVehicles_Stat_");
    static const QString suffix = QStringLiteral(".DAT");
    return name.size() >= prefix.size() + suffix.size() && matches_at(name, 0, prefix, ignore_case) &&
           matches_at(name, name.size() - suffix.size(), suffix, ignore_case);
}

QString lokomotiv_billede_path(const QString &wdp_folder, const QString &picture_name)
{
    const std::filesystem::path joined = to_fs_path(wdp_folder) / "Lokbilder" / to_fs_path(picture_name);
    std::filesystem::path normal = joined.lexically_normal();
    // A separator at the end is as redundant as a doubled one ("sub/.." leaves one).
    if (normal.has_relative_path() && !normal.has_filename())
        normal = normal.parent_path();
    QString path = from_fs_path(normal);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

void IndexBuilder::set(std::string number, std::string path)
{
    const auto [found, added] = place.emplace(number, entries.size());
    if (added)
        entries.push_back({std::move(number), ConfigDocument(std::move(path))});
    else
        entries[found->second].second = std::move(path);
}

void read_vehicle_file(const QString &file_path, const QString &wdp_folder, IndexBuilder &index)
{
    try {
        read_file_into(file_path, wdp_folder, index);
    } catch (const std::exception &e) {
        print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 kunne ikke læses: %2")
                                   .arg(QDir::toNativeSeparators(file_path), QString::fromLocal8Bit(e.what())));
    }
}
