#include "vehicle_data.h"

#include "diagnostics.h"
#include "fs_path.h"
#include "text_util.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// A run of characters of the file's text, by offsets.
struct Span
{
    int begin;
    int end;
};

Span trimmed(const QChar *text, Span span)
{
    // Every white-space character lies in the BMP, so UTF-16 units suffice.
    while (span.begin < span.end && is_unicode_space(text[span.begin].unicode()))
        ++span.begin;
    while (span.end > span.begin && is_unicode_space(text[span.end - 1].unicode()))
        --span.end;
    return span;
}

QString text_of(const QChar *text, Span span)
{
    return QString(text + span.begin, span.end - span.begin);
}

// The picture paths of one project folder, as UTF-8. A plain file name,
// which normalising cannot change, is joined to the Lokbilder folder's path
// made once; any other name goes the whole way through lokomotiv_billede_path.
class PicturePaths
{
public:
    // An empty name leaves a separator at the end, which the normalising removes.
    explicit PicturePaths(const QString &wdp_folder)
        : folder(wdp_folder), lokbilder(lokomotiv_billede_path(wdp_folder, QString()).toStdString() + '/')
    {
    }

    std::string path(const QString &picture) const
    {
        if (!_is_plain_name(picture))
            return lokomotiv_billede_path(folder, picture).toStdString();
        const QByteArray name = picture.toUtf8();
        std::string path;
        path.reserve(lokbilder.size() + static_cast<std::size_t>(name.size()));
        path.append(lokbilder).append(name.constData(), static_cast<std::size_t>(name.size()));
        return path;
    }

private:
    // No separator of any platform, no drive letter, not "." or "..".
    static bool _is_plain_name(const QString &name)
    {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
        for (const QChar c : name)
            if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
                return false;
        return true;
    }

    QString folder;
    std::string lokbilder;
};

// One line of a vehicle data file, without its line end: trimmed, then cut
// at every tab, without a copy of the line or of the fields not used.
void add_vehicle_line(const QChar *text, Span line, const PicturePaths &paths, IndexBuilder &index)
{
    const Span whole = trimmed(text, line);
    Span number{0, 0};
    Span picture{0, 0};
    int field = 1;
    int field_begin = whole.begin;
    for (int i = whole.begin; i <= whole.end && field <= picture_name_field; ++i) {
        if (i < whole.end && text[i] != QLatin1Char('\t'))
            continue;
        if (field == locomotive_number_field)
            number = trimmed(text, {field_begin, i});
        else if (field == picture_name_field)
            picture = trimmed(text, {field_begin, i});
        ++field;
        field_begin = i + 1;
    }
    if (field <= picture_name_field || number.begin == number.end || picture.begin == picture.end)
        return;
    index.set(text_of(text, number).toStdString(), paths.path(text_of(text, picture)));
}

// Lines end at LF, CR LF or a lone CR. An empty "line" between CR and LF is
// passed on like any other empty line, and no empty line is used.
void add_vehicle_text(const QString &text, const QString &wdp_folder, IndexBuilder &index)
{
    const PicturePaths paths(wdp_folder);
    const QChar *chars = text.constData();
    const int size = text.size();
    // At most one number a line: room for them all, counting CR LF once.
    std::size_t lines = 1;
    for (int i = 0; i < size; ++i)
        lines += chars[i] == QLatin1Char('\n') ||
                 (chars[i] == QLatin1Char('\r') && (i + 1 == size || chars[i + 1] != QLatin1Char('\n')));
    index.reserve(lines);
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i == size || chars[i] == QLatin1Char('\n') || chars[i] == QLatin1Char('\r')) {
            add_vehicle_line(chars, {start, i}, paths, index);
            start = i + 1;
        }
    }
}

void skip_file(const QString &shown, qint64 size)
{
    print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 springes over: %2 bytes, højst %3 bytes")
                               .arg(shown, QString::number(size), QString::number(max_vehicle_file_bytes)));
}

void read_file_into(const QString &file_path, const QString &wdp_folder, IndexBuilder &index, VehicleFileBudget &budget)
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
    // The size is checked before anything is read, so that a file too large
    // costs no more than a small one.
    const qint64 size = file.size();
    if (!budget.admit(size)) {
        skip_file(shown, size);
        return;
    }
    // A file that grows while it is read is read no further than the bounds allow.
    const qint64 limit = budget.room_for_file();
    QByteArray bytes = file.read(std::min(size, limit));
    while (file.error() == QFileDevice::NoError && bytes.size() < limit) {
        const QByteArray more = file.read(std::min<qint64>(limit - bytes.size(), 1 << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    char probe;
    if (file.error() == QFileDevice::NoError && bytes.size() == limit && file.read(&probe, 1) == 1) {
        skip_file(shown, std::max(file.size(), limit + 1));
        return;
    }
    budget.spend(bytes.size());
    if (file.error() != QFileDevice::NoError) {
        // Whole lines read before the failure still count; a part of a line does not.
        bytes.truncate(std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r')) + 1);
        print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 kunne ikke læses: %2").arg(shown, file.errorString()));
    }
    // The index is built all the same (the bad bytes read as U+FFFD), but a
    // picture name with æ, ø or å written in another encoding then finds no
    // file. Only a text with U+FFFD in it is looked at again.
    const QString text = decode_utf8_replacing(bytes);
    if (text.contains(QChar(QChar::ReplacementCharacter))) {
        const int lines_not_utf8 = count_lines_not_utf8(bytes);
        if (lines_not_utf8 > 0)
            print_error_diagnostic(
                QStringLiteral("Køretøjsfilen %1 er ikke UTF-8 (%2 linjer); billednavne med æ, ø, å findes da ikke")
                    .arg(shown, QString::number(lines_not_utf8)));
    }
    add_vehicle_text(text, wdp_folder, index);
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

void IndexBuilder::reserve(std::size_t more)
{
    entries.reserve(entries.size() + more);
    place.reserve(place.size() + more);
}

void IndexBuilder::set(std::string number, std::string path)
{
    const auto [found, added] = place.emplace(number, entries.size());
    if (added)
        entries.push_back({std::move(number), ConfigDocument(std::move(path))});
    else
        entries[found->second].second = std::move(path);
}

bool VehicleFileBudget::admit(qint64 size)
{
    if (size > max_vehicle_file_bytes)
        return false;
    // The file that would take the total past the bound ends the reading:
    // the index then holds the files before it, whatever their sizes.
    if (full || size > max_vehicle_files_bytes - total)
        full = true;
    return !full;
}

qint64 VehicleFileBudget::room_for_file() const
{
    return std::min(max_vehicle_file_bytes, max_vehicle_files_bytes - total);
}

void read_vehicle_file(const QString &file_path, const QString &wdp_folder, IndexBuilder &index,
                       VehicleFileBudget &budget)
{
    try {
        read_file_into(file_path, wdp_folder, index, budget);
    } catch (const std::exception &e) {
        print_error_diagnostic(QStringLiteral("Køretøjsfilen %1 kunne ikke læses: %2")
                                   .arg(QDir::toNativeSeparators(file_path), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        print_error_diagnostic(
            QStringLiteral("Køretøjsfilen %1 kunne ikke læses: ukendt fejl").arg(QDir::toNativeSeparators(file_path)));
    }
}
