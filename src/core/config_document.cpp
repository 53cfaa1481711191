/*
 * Loads, interprets and saves the settings document, and moves an old broker password out of it.
 * init_app_paths comes first, then load_config_document, which copies an unreadable file aside at
 * once and carries on with an empty object. start_password_migration and request_broker_password
 * finish in callbacks that refer to the caller's document, so that document must stay alive and in
 * place until they have run. The typed readers all go through find_member and add no keys. Each
 * write passes keep_broken_file, which matters only when the copy at start-up failed.
 */
#include "config_document.h"

#include "credential_store.h"
#include "diagnostics.h"
#include "file_replace.h"
#include "fs_path.h"
#include "json_reader.h"
#include "text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// A settings file that could not be read and whose copy could not be made
// at start-up: the copy is tried again before the first write replaces it.
QString pending_broken_file;

// Copies the broken settings file to a free name beside it, so the user's
// old settings survive the write that replaces the file.
bool copy_broken_file(const QString &filename, QString *copy, QString *reason)
{
    *copy = filename + QStringLiteral(".bad");
    // QFile::copy does not overwrite, so the first unused name is taken: .bad, then .bad.1, .bad.2
    // and so on. Earlier copies are thus kept.
    for (int n = 1; QFileInfo::exists(*copy); ++n)
        *copy = filename + QStringLiteral(".bad.%1").arg(n);
    QFile source(filename);
    if (!source.copy(*copy)) {
        *reason = source.errorString();
        return false;
    }
    return true;
}

// The copy that could not be made at start-up is tried once more before the
// first write replaces the broken file; without it the write is refused.
bool keep_broken_file(const QString &filename, QString *error)
{
    // Only a failed copy in load_config_document sets the pending name; otherwise the write goes
    // straight on.
    if (pending_broken_file != filename)
        return true;
    if (!QFileInfo::exists(pending_broken_file)) {
        pending_broken_file.clear();
        return true;
    }
    QString copy;
    QString reason;
    if (!copy_broken_file(pending_broken_file, &copy, &reason)) {
        *error = QStringLiteral("kunne ikke gemme en kopi af den ulæselige indstillingsfil %1 før den erstattes: %2")
                     .arg(QDir::toNativeSeparators(pending_broken_file), reason);
        return false;
    }
    print_error_diagnostic(
        QStringLiteral("Den ulæselige indstillingsfil er gemt som %1").arg(QDir::toNativeSeparators(copy)));
    // Forgotten only after the copy exists, so a refused write can be tried again and later writes
    // do not copy the program's own file.
    pending_broken_file.clear();
    return true;
}

// The password of the "mqtt" object, when it holds one (of any type).
ConfigDocument *stored_password(ConfigDocument &config)
{
    // The pointer leads into config and must be fetched again after a change to the document, as
    // start_password_migration does in its callback.
    if (!config.is_object())
        return nullptr;
    auto mqtt = config.find(config_keys::mqtt.name);
    if (mqtt == config.end() || !mqtt->is_object())
        return nullptr;
    auto stored = mqtt->find(config_keys::mqtt.password.name);
    return stored == mqtt->end() ? nullptr : &*stored;
}

} // namespace

// Sets both globals before touching the disk, so they hold the paths even when false is returned.
// error may be null.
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
    // The last test keeps an error that is_directory itself reported; only a clear "no" becomes
    // not_a_directory.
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

// A missing file is a normal first start: empty object, exists false, no error. For a file that
// exists but cannot be used, error holds the text and the object is empty too.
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
    return parse_config_bytes(std::move(bytes), filename, error);
}

// Also used without a file; filename then serves only the error texts. The result is an object for
// any input, with error left empty on success.
ConfigDocument parse_config_bytes(QByteArray bytes, const QString &filename, QString *error)
{
    error->clear();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    try {
        // Nesting is limited: the writer indents every level and recurses
        // through it, so a small file nested thousands of levels deep would
        // become gigabytes of text or overflow the stack at the next write.
        // Read in linear time: a picture index of many thousand keys is common.
        ConfigDocument parsed =
            parse_ordered_json(bytes.constData(), bytes.constData() + bytes.size(), max_config_depth);
        // Valid JSON such as [] or 5 is refused as well, because the settings are looked up by
        // key.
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
    } catch (...) {
        *error = QStringLiteral("Indstillingsfilen %1 kunne ikke læses som JSON: ukendt fejl")
                     .arg(QDir::toNativeSeparators(filename));
        return ConfigDocument::object();
    }
}

ConfigDocument load_config_document()
{
    remove_leftover_temporary_files(platform_file_operations(), CONFIG_FILENAME);
    QString error;
    bool exists = false;
    ConfigDocument config = read_config_file(CONFIG_FILENAME, &error, &exists);
    if (!error.isEmpty()) {
        // Copied at once, so that the line can name the copy and the copy
        // stays also when the program never saves.
        if (exists) {
            QString copy;
            QString reason;
            if (copy_broken_file(CONFIG_FILENAME, &copy, &reason)) {
                error += QStringLiteral("; en kopi er gemt som %1").arg(QDir::toNativeSeparators(copy));
            } else {
                error += QStringLiteral("; der kunne ikke gemmes en kopi: %1").arg(reason);
                // From here keep_broken_file tries the copy again and refuses the write while it
                // fails.
                pending_broken_file = CONFIG_FILENAME;
            }
        }
        print_error_diagnostic(error);
    }
    return config;
}

// Moves a password left in the document to the credential store and then calls done, which may be
// empty. Without a text password done runs before this returns; otherwise it runs from the store's
// answer. config is captured by reference and must outlive that answer, while done and the
// password are copied.
void start_password_migration(ConfigDocument &config, QObject *context, const std::function<void()> &done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    const ConfigDocument *stored = stored_password(config);
    if (!stored) {
        finish();
        return;
    }
    if (!stored->is_string()) {
        // A value that is not text cannot serve as a password, so it goes without asking the
        // store. The look-up above proved that the "mqtt" object exists, so [] adds nothing here.
        // stored dangles after the erase.
        config[config_keys::mqtt.name].erase(config_keys::mqtt.password.name);
        write_config(config);
        finish();
        return;
    }
    const QString password = QString::fromStdString(stored->get<std::string>());
    move_broker_password_into_store_async(
        password, context, [&config, password, finish](const CredentialResult &entry) {
            if (entry.status == CredentialResult::Unavailable) {
                // The password stays where it already is, in the settings
                // file, and serves this run; a later start moves it once the
                // store answers.
                print_error_diagnostic(
                    QStringLiteral("Adgangskoden til MQTT kunne ikke flyttes til nøgleringen: %1").arg(entry.error));
            } else if (entry.status == CredentialResult::Ok) {
                // The store holds an entry now. A password in the clear
                // leaves the file at once, not at the first save; only the
                // one moved, should the document have changed meanwhile.
                const ConfigDocument *still = stored_password(config);
                // Looked up afresh, since the document may have changed while the store worked and
                // the old pointer may be stale. A different password entered meanwhile does not
                // match and stays.
                if (still && still->is_string() && still->get<std::string>() == password.toStdString()) {
                    config[config_keys::mqtt.name].erase(config_keys::mqtt.password.name);
                    write_config(config);
                }
            }
            finish();
        });
}

// Two spaces per level, with non-ASCII letters kept as UTF-8. The replace handler turns invalid
// UTF-8 into U+FFFD, where the default would throw.
QByteArray serialize_config(const ConfigDocument &config)
{
    const std::string text = config.dump(2, ' ', false, ConfigDocument::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

bool write_config(const ConfigDocument &config, QString *error)
{
    return write_config(config, CONFIG_FILENAME, error);
}

// Replaces the file only when keep_broken_file agrees. Failures are printed here, so callers such
// as the password move can ignore the result; error may be null.
bool write_config(const ConfigDocument &config, const QString &filename, QString *error)
{
    QString reason;
    bool ok = keep_broken_file(filename, &reason);
    if (ok) {
        ok = replace_file(platform_file_operations(), filename, serialize_config(config), &reason);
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

// Uses find because [] on a mutable document would add a missing key. The pointer is good only
// until the object's members change: ordered_json stores them in a vector, which moves them.
const ConfigDocument *find_member(const ConfigDocument &object, const std::string &key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The fallback covers a missing key and a value of another type; a stored empty text is returned
// as it is.
QString text_member(const ConfigDocument &object, const std::string &key, const QString &fallback)
{
    const ConfigDocument *value = find_member(object, key);
    if (!value || !value->is_string())
        return fallback;
    return QString::fromStdString(value->get<std::string>());
}

QString text_member(const ConfigDocument &object, const TextKey &key)
{
    return text_member(object, key.name, key.fallback);
}

// Reads a number or a text of digits with an optional sign. 70.8 gives 70, " -12 " gives -12,
// while "70.8", "" and "+" give nothing. Values beyond the range of long long become its nearest
// limit, so a caller must check its own narrower range.
std::optional<long long> whole_number(const ConfigDocument &value)
{
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    // Tested before is_number_integer, which is true for unsigned numbers too; a value above
    // highest would otherwise turn negative.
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
        // highest becomes 2^63 as a double, one more than long long holds, so equality must also
        // be caught before the cast.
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
        // Asks whether number * 10 + digit would pass highest without computing it. After
        // 922337203685477580 the digit 7 fits and 8 saturates. With a minus sign the latter gives
        // lowest, which is the exact value of that text.
        if (!saturated && number > (highest - digit) / 10)
            saturated = true;
        // Digits after saturation are still checked but no longer added, so
        // "99999999999999999999x" is refused rather than capped.
        if (!saturated)
            number = number * 10 + digit;
    }
    if (saturated)
        return negative ? lowest : highest;
    return negative ? -number : number;
}

// Follows emptiness, not meaning: 0, null, "", [] and {} are false, but the text "false" is true.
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

namespace {

// Keeps a missing key apart from one of the wrong type; a missing key leaves the state that
// StoredValue starts with.
StoredValue<QString> stored_text(const ConfigDocument &object, const char *key)
{
    StoredValue<QString> stored;
    if (const ConfigDocument *value = find_member(object, key)) {
        stored.state = value->is_string() ? stored.Present : stored.WrongType;
        if (stored.present())
            stored.value = QString::fromStdString(value->get<std::string>());
    }
    return stored;
}

} // namespace

// Reports what is stored without filling in defaults, so the caller can tell a missing setting
// from an unusable one. The password is left out and comes through request_broker_password.
BrokerSettings broker_settings(const ConfigDocument &config)
{
    BrokerSettings settings;
    const ConfigDocument *mqtt = find_member(config, config_keys::mqtt.name);
    if (!mqtt)
        return settings; // find_member gives nothing for a value that is no object, too
    settings.host = stored_text(*mqtt, config_keys::mqtt.host.name);
    settings.username = stored_text(*mqtt, config_keys::mqtt.username.name);
    if (const ConfigDocument *port = find_member(*mqtt, config_keys::mqtt.port.name)) {
        // The text "1883" counts as 1883. A value such as "abc" is marked WrongType with port 0,
        // and its JSON text, quotes included, goes to stored_port. No port range is checked here:
        // 70000 passes as Present.
        const std::optional<long long> number = whole_number(*port);
        settings.port.state = number ? settings.port.Present : settings.port.WrongType;
        settings.port.value = number.value_or(0);
        if (!number)
            settings.stored_port = QString::fromStdString(port->dump());
    }
    if (const ConfigDocument *use_tls = find_member(*mqtt, config_keys::mqtt.use_tls.name)) {
        // Any stored value counts as present, since truth_value has an answer for every type.
        settings.use_tls.state = settings.use_tls.Present;
        settings.use_tls.value = truth_value(*use_tls);
    }
    return settings;
}

// The object has no password member, so putting it in place of the stored "mqtt" object drops a
// password still kept there.
ConfigDocument broker_settings_document(const QString &host, long long port, const QString &username, bool use_tls)
{
    ConfigDocument mqtt = ConfigDocument::object();
    mqtt[config_keys::mqtt.host.name] = host.toStdString();
    mqtt[config_keys::mqtt.port.name] = port;
    mqtt[config_keys::mqtt.username.name] = username.toStdString();
    mqtt[config_keys::mqtt.use_tls.name] = use_tls;
    return mqtt;
}

// Calls done once when the store answers, with an empty text if no password is found. done must
// hold a function, as it is called without a test, and config must still exist then.
void request_broker_password(const ConfigDocument &config, QObject *context,
                             const std::function<void(const QString &)> &done)
{
    // The store is asked also while an older file's password is in the
    // document: an entry it already holds wins, as in the move. Its answer
    // comes before the move's store (the store's queue), so a password that
    // the store lacks is still in the document then.
    read_broker_password_entry_async(context, [&config, done](const CredentialResult &entry) {
        if (entry.status == CredentialResult::Ok) {
            done(entry.password);
            return;
        }
        // Reached when the store has no entry or is unavailable; the document is read now, not at
        // the time of the request, so later changes count.
        if (const ConfigDocument *mqtt = find_member(config, config_keys::mqtt.name)) {
            const ConfigDocument *kept = find_member(*mqtt, config_keys::mqtt.password.name);
            if (kept && kept->is_string()) {
                done(QString::fromStdString(kept->get<std::string>()));
                return;
            }
        }
        // Printed only when the document could not help either; a missing entry alone is no error.
        if (entry.status == CredentialResult::Unavailable)
            print_error_diagnostic(
                QStringLiteral("Adgangskoden til MQTT kunne ikke hentes fra nøgleringen: %1").arg(entry.error));
        done(QString());
    });
}

// Gives one station per list entry, also for entries that are no objects, so count and order match
// the document. Anything but a list gives no stations.
StationList stations_in_document(const ConfigDocument &config)
{
    StationList stations;
    const ConfigDocument *list = find_member(config, config_keys::stationer.name);
    if (!list || !list->is_array())
        return stations;
    for (const ConfigDocument &entry : *list)
        stations.append(StationEntry{text_member(entry, config_keys::stationer.StationKort),
                                     text_member(entry, config_keys::stationer.StationLang)});
    return stations;
}

// The reverse of stations_in_document: the list it makes reads back with the same names in the
// same order.
ConfigDocument stations_to_document(const StationList &stations)
{
    ConfigDocument list = ConfigDocument::array();
    for (const StationEntry &station : stations) {
        ConfigDocument entry = ConfigDocument::object();
        entry[config_keys::stationer.StationKort.name] = station.StationKort.toStdString();
        entry[config_keys::stationer.StationLang.name] = station.StationLang.toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}
