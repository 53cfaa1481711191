/*
 * Reads the settings file into an ordered JSON document, answers typed questions about it and
 * writes it back. init_app_paths must run first, since load_config_document and the short
 * write_config work on CONFIG_FILENAME. A failed load gives an empty object and notes the name in
 * pending_broken_file, so that the first write to that name copies the old file aside before
 * replace_file swaps in the new text. Loading also tries to move the broker password from the
 * document to the credential store; broker_password later looks in the document first, then in the
 * store.
 */
#include "config_document.h"

#include "credential_store.h"
#include "diagnostics.h"
#include "fs_path.h"
#include "json_reader.h"
#include "text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

QString APP_DIR;
QString CONFIG_FILENAME;

namespace {

// A settings file that could not be read, waiting to be kept as a copy
// before the first write replaces it.
QString pending_broken_file;

// Copies the broken settings file to a free name beside it, so the user's
// old settings survive the write that replaces the file.
bool keep_broken_file(const QString &filename, QString *error)
{
    // After a good read, for another file or once the copy is made, nothing is pending and the
    // write may go on.
    if (pending_broken_file != filename)
        return true;
    if (!QFileInfo::exists(pending_broken_file)) {
        pending_broken_file.clear();
        return true;
    }
    QString copy = pending_broken_file + QStringLiteral(".bad");
    // QFile::copy refuses to overwrite, so a free name is needed: with .bad and .bad.1 present,
    // the copy becomes .bad.2.
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = pending_broken_file + QStringLiteral(".bad.%1").arg(n);
    QFile source(pending_broken_file);
    if (!source.copy(copy)) {
        *error = QStringLiteral("kunne ikke gemme en kopi af den ulæselige indstillingsfil %1 før den erstattes: %2")
                     .arg(QDir::toNativeSeparators(pending_broken_file), source.errorString());
        return false;
    }
    print_error_diagnostic(
        QStringLiteral("Den ulæselige indstillingsfil er gemt som %1").arg(QDir::toNativeSeparators(copy)));
    // Cleared only after a successful copy; a failed one blocks this write and is tried again at
    // the next.
    pending_broken_file.clear();
    return true;
}

// Replaces the file's contents all at once: the bytes go to a new file beside
// it, are read back to prove they all arrived (a full disk or a file-size
// limit can cut a write short without any error reaching Qt), and only then
// is the new file renamed over the old one. On any failure the old file stays
// as it was.
bool replace_file(const QString &filename, const QByteArray &bytes, QString *reason)
{
    // Placed in the target's own folder so that the rename need not cross file systems. Until
    // auto-removal is switched off below, every early return deletes this file through the
    // destructor.
    QTemporaryFile temp(filename + QStringLiteral(".XXXXXX.tmp"));
    if (!temp.open()) {
        *reason = temp.errorString();
        return false;
    }
    if (temp.write(bytes) != bytes.size() || !temp.flush()) {
        *reason = temp.errorString();
        return false;
    }
    temp.seek(0);
    if (temp.readAll() != bytes) {
        *reason = QStringLiteral("filen blev ikke skrevet helt (er disken fuld?)");
        return false;
    }
    temp.close();
    std::error_code code;
    std::filesystem::rename(to_fs_path(temp.fileName()), to_fs_path(filename), code);
    if (code) {
        *reason = QString::fromLocal8Bit(code.message().c_str());
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

// Moves a text password from the "mqtt" object to the credential store. An entry the store already
// holds wins: the document's password is then dropped without being stored. Only the document in
// memory changes here; the file keeps the password until the next write_config.
void migrate_password(ConfigDocument &config)
{
    if (!config.is_object())
        return;
    auto mqtt = config.find("mqtt");
    if (mqtt == config.end() || !mqtt->is_object())
        return;
    auto stored = mqtt->find("password");
    if (stored == mqtt->end())
        return;
    // broker_password accepts only text, so a value of another type is removed without asking the
    // store.
    if (!stored->is_string()) {
        mqtt->erase(stored);
        return;
    }
    const QString password = QString::fromStdString(stored->get<std::string>());
    CredentialResult entry = read_broker_password_entry();
    if (entry.status == CredentialResult::NotFound)
        entry = store_broker_password_entry(password);
    if (entry.status == CredentialResult::Unavailable) {
        // The password stays where it already is, in the settings file, and
        // serves this run; a later start moves it once the store answers.
        print_error_diagnostic(
            QStringLiteral("Adgangskoden til MQTT kunne ikke flyttes til nøgleringen: %1").arg(entry.error));
        return;
    }
    mqtt->erase("password");
}

} // namespace

// Both paths are set even when the folder cannot be made and false is returned; error may be null.
// An APPDATA that is set but empty gives a folder relative to the working directory.
bool init_app_paths(QString *error)
{
    QString base;
    if (qEnvironmentVariableIsSet("APPDATA"))
        base = qEnvironmentVariable("APPDATA");
    else
        base = QDir::homePath();
    const QString folder = QStringLiteral("Sporvisaren");
    APP_DIR = QDir::toNativeSeparators(base.isEmpty() ? folder : base + QLatin1Char('/') + folder);
    CONFIG_FILENAME =
        QDir::toNativeSeparators(APP_DIR + QLatin1Char('/') + QStringLiteral("sporvisaren_settings.json"));

    std::error_code code;
    const std::filesystem::path path = to_fs_path(APP_DIR);
    std::filesystem::create_directories(path, code);
    // is_directory can set code itself; the second test keeps that error instead of replacing it
    // with not_a_directory.
    if (!code && !std::filesystem::is_directory(path, code) && !code)
        code = std::make_error_code(std::errc::not_a_directory);
    if (code) {
        if (error)
            *error = QStringLiteral("Kan ikke oprette mappen %1: %2")
                         .arg(APP_DIR, QString::fromLocal8Bit(code.message().c_str()));
        return false;
    }
    return true;
}

// Returns an object in every case. A missing file gives an empty one with no error; a failure
// gives an empty one with the reason in error. Neither pointer may be null.
ConfigDocument read_config_file(const QString &filename, QString *error, bool *exists)
{
    error->clear();
    QFileInfo info(filename);
    *exists = info.exists();
    if (!*exists)
        return ConfigDocument::object();
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Kunne ikke åbne indstillingsfilen %1: %2")
                     .arg(QDir::toNativeSeparators(filename), file.errorString());
        return ConfigDocument::object();
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Kunne ikke læse indstillingsfilen %1: %2")
                     .arg(QDir::toNativeSeparators(filename), file.errorString());
        return ConfigDocument::object();
    }
    // The UTF-8 byte order mark that some editors put first is not part of the JSON text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    try {
        // Nesting is limited: the writer indents every level and recurses
        // through it, so a small file nested thousands of levels deep would
        // become gigabytes of text or overflow the stack at the next write.
        // Read in linear time: a picture index of many thousand keys is common.
        ConfigDocument parsed =
            parse_ordered_json(bytes.constData(), bytes.constData() + bytes.size(), max_config_depth);
        if (!parsed.is_object()) {
            *error = QStringLiteral("Indstillingsfilen %1 indeholder ikke et JSON-objekt")
                         .arg(QDir::toNativeSeparators(filename));
            return ConfigDocument::object();
        }
        return parsed;
    } catch (const std::exception &e) {
        *error = QStringLiteral("Indstillingsfilen %1 kunne ikke læses som JSON: %2")
                     .arg(QDir::toNativeSeparators(filename), QString::fromUtf8(e.what()));
        return ConfigDocument::object();
    }
}

ConfigDocument load_config_document()
{
    QString error;
    bool exists = false;
    ConfigDocument config = read_config_file(CONFIG_FILENAME, &error, &exists);
    if (!error.isEmpty()) {
        print_error_diagnostic(error);
        if (exists)
            pending_broken_file = CONFIG_FILENAME;
    }
    migrate_password(config);
    return config;
}

// Indents by two spaces and keeps letters such as æ as UTF-8. Invalid UTF-8 becomes U+FFFD, where
// the library's default would throw during a save.
QByteArray serialize_config(const ConfigDocument &config)
{
    const std::string text = config.dump(2, ' ', false, ConfigDocument::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

bool write_config(const ConfigDocument &config, QString *error)
{
    return write_config(config, CONFIG_FILENAME, error);
}

// The replacement runs only once keep_broken_file agrees. A failure is printed here in any case,
// so error may be null.
bool write_config(const ConfigDocument &config, const QString &filename, QString *error)
{
    QString reason;
    bool ok = keep_broken_file(filename, &reason);
    if (ok) {
        ok = replace_file(filename, serialize_config(config), &reason);
        if (!ok)
            reason = QStringLiteral("Indstillingerne kunne ikke gemmes i %1: %2")
                         .arg(QDir::toNativeSeparators(filename), reason);
    } else {
        reason = QStringLiteral("Indstillingerne blev ikke gemt: %1").arg(reason);
    }
    if (!ok) {
        print_error_diagnostic(reason);
        if (error)
            *error = reason;
    }
    return ok;
}

// Returns null for a missing key or a value that is no object, and adds no key. The pointer leads
// into the document: ordered_json keeps members in a vector, so adding or erasing a key can leave
// it dangling.
const ConfigDocument *find_member(const ConfigDocument &object, const std::string &key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString text_member(const ConfigDocument &object, const std::string &key, const QString &fallback)
{
    const ConfigDocument *value = find_member(object, key);
    if (!value || !value->is_string())
        return fallback;
    return QString::fromStdString(value->get<std::string>());
}

// Accepts numbers and text with an optional sign and only digits, spaces around it trimmed.
// Fractions are cut towards zero (2.9 gives 2, "2.9" gives nothing), and values out of range
// become the nearest limit.
std::optional<long long> whole_number(const ConfigDocument &value)
{
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        return number > static_cast<unsigned long long>(highest) ? highest : static_cast<long long>(number);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return std::nullopt;
        if (number <= static_cast<double>(lowest))
            return lowest;
        // As a double, highest rounds up to 2^63, which no long long holds; >= therefore stops
        // that value before the cast, which would be undefined.
        if (number >= static_cast<double>(highest))
            return highest;
        return static_cast<long long>(number);
    }
    if (!value.is_string())
        return std::nullopt;
    const QString text = trim_unicode(QString::fromStdString(value.get<std::string>()));
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long number = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests for overflow before multiplying. With 922337203685477580 read so far, a 7 still
        // fits and gives exactly highest, while an 8 saturates. The loop goes on after that, so a
        // later letter still makes the text invalid.
        if (!saturated && number > (highest - digit) / 10)
            saturated = true;
        if (!saturated)
            number = number * 10 + digit;
    }
    if (saturated)
        return negative ? lowest : highest;
    return negative ? -number : number;
}

// Zero, null and empty values are false, all else is true; the texts "false" and "0" are true
// because they are not empty.
bool truth_value(const ConfigDocument &value)
{
    switch (value.type()) {
    case ConfigDocument::value_t::null:
        return false;
    case ConfigDocument::value_t::boolean:
        return value.get<bool>();
    case ConfigDocument::value_t::number_integer:
        return value.get<long long>() != 0;
    case ConfigDocument::value_t::number_unsigned:
        return value.get<unsigned long long>() != 0;
    case ConfigDocument::value_t::number_float:
        return value.get<double>() != 0.0;
    case ConfigDocument::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    case ConfigDocument::value_t::array:
    case ConfigDocument::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

// The document comes first because migrate_password leaves the password there when the store is
// unavailable. An empty result means that neither place gave one.
QString broker_password(const ConfigDocument &config)
{
    const ConfigDocument *mqtt = find_member(config, "mqtt");
    if (mqtt) {
        const ConfigDocument *kept = find_member(*mqtt, "password");
        if (kept && kept->is_string())
            return QString::fromStdString(kept->get<std::string>());
    }
    const CredentialResult entry = read_broker_password_entry();
    if (entry.status == CredentialResult::Unavailable)
        print_error_diagnostic(
            QStringLiteral("Adgangskoden til MQTT kunne ikke hentes fra nøgleringen: %1").arg(entry.error));
    return entry.status == CredentialResult::Ok ? entry.password : QString();
}

// Every list entry gives one station, so positions and count match the document; an entry that is
// no object gets text_member's fallback for both names.
StationList stations_in_document(const ConfigDocument &config)
{
    StationList stations;
    const ConfigDocument *list = find_member(config, "stationer");
    if (!list || !list->is_array())
        return stations;
    for (const ConfigDocument &entry : *list)
        stations.append(StationEntry{text_member(entry, "StationKort"), text_member(entry, "StationLang")});
    return stations;
}

ConfigDocument stations_to_document(const StationList &stations)
{
    ConfigDocument list = ConfigDocument::array();
    for (const StationEntry &station : stations) {
        ConfigDocument entry = ConfigDocument::object();
        entry["StationKort"] = station.StationKort.toStdString();
        entry["StationLang"] = station.StationLang.toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}
