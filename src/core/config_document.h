#pragma once

#include "config_base.h"
#include "config_keys.h"

#include <QMetaType>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>
#include <string>

class QObject;

// Computes APP_DIR and CONFIG_FILENAME from APPDATA (or the home folder when
// APPDATA is not set at all) and creates APP_DIR with its parents.
// Returns false with a description when the folder cannot be created.
bool init_app_paths(QString *error);

// Reads CONFIG_FILENAME as the start-up document: an empty document when
// there is no file; a broken file is kept as a copy beside it at once,
// reported on standard error with the copy's name, and gives an empty
// document. The broker password of an older file stays in the document (see
// start_password_migration). Temporary files that an ended write left behind
// are removed first.
ConfigDocument load_config_document();

// Moves the broker password of an older settings file from the document to
// the credential store, without waiting for the store: once the store holds
// an entry (the one it had, which wins, or this one), the password leaves the
// document and the file is rewritten; until then it stays in both and serves
// the run, and a store that cannot be reached leaves it for a later start.
// A save that stores a password meanwhile has the last word. A password that
// is no text leaves at once. `done` runs when the move has ended, unless
// `context` has gone first; `config` lives as long as `context`.
void start_password_migration(ConfigDocument &config, QObject *context, const std::function<void()> &done = {});

// Arrays and objects nested deeper than this (the top-level object is the
// first level) make a settings file unreadable.
constexpr int max_config_depth = 64;

// Parses a settings file. Returns the empty document and sets *error when
// the file cannot be read, is not a JSON object or is nested deeper than
// max_config_depth; a missing file is no error. A leading UTF-8 byte-order
// mark is accepted.
ConfigDocument read_config_file(const QString &filename, QString *error, bool *exists);
// The same for the bytes of a file already read; `filename` names it in *error.
ConfigDocument parse_config_bytes(QByteArray bytes, const QString &filename, QString *error);

// Writes the whole document to CONFIG_FILENAME, atomically and durably: the
// old file stays whole if anything fails, and after a power cut the file holds
// the old document or the new one. A symbolic link stays and its target is
// replaced; a read-only file is not written. Reports a failure on standard
// error, and returns it.
bool write_config(const ConfigDocument &config, QString *error = nullptr);

// The same for another file, such as a settings file prepared for a demo.
bool write_config(const ConfigDocument &config, const QString &filename, QString *error = nullptr);

// The document's text as it is written: two-space indentation, non-ASCII as itself.
QByteArray serialize_config(const ConfigDocument &config);

// ---- Readers. None of them ever adds a key to the document.

// The member `key` of `object`, or nullptr when object is no object or lacks it.
const ConfigDocument *find_member(const ConfigDocument &object, const std::string &key);

// A text value, or `fallback` when the value is absent or not a text.
QString text_member(const ConfigDocument &object, const std::string &key, const QString &fallback = QString());
// The same with the key's own default.
QString text_member(const ConfigDocument &object, const TextKey &key);

// Whole-number conversion of a stored value: a number is truncated toward
// zero (and saturated at the range of long long), a text holding a decimal
// whole number (optional sign, white space around it) is read; anything else
// gives no value.
std::optional<long long> whole_number(const ConfigDocument &value);

// Truth value: false, null, zero, "", [] and {} are false, anything else true.
bool truth_value(const ConfigDocument &value);

// ---- The broker settings: the "mqtt" object (its keys in config_keys.h).

// One stored value as read: absent, present but of the wrong type, or present.
template <typename T> struct StoredValue
{
    enum State { Absent, WrongType, Present };
    State state = Absent;
    T value{}; // when Present

    bool present() const { return state == Present; }
    T value_or(const T &fallback) const { return state == Present ? value : fallback; }
};

// The "mqtt" object of a document, typed. An absent "mqtt", or one that is no
// object, has every value absent.
struct BrokerSettings
{
    StoredValue<QString> host;     // a text
    StoredValue<long long> port;   // a whole number as whole_number() reads it
    StoredValue<QString> username; // a text
    StoredValue<bool> use_tls;     // every stored value is a truth value (truth_value())
    // A port of the wrong type as stored (its JSON text), for the report.
    QString stored_port;
};

BrokerSettings broker_settings(const ConfigDocument &config);

// The "mqtt" object that the settings form saves, keys in this order.
ConfigDocument broker_settings_document(const QString &host, long long port, const QString &username, bool use_tls);

// The broker password for connecting and for the settings form, without
// waiting: `done` runs once the credential store has answered, unless
// `context` has gone by then, with the store's entry, else a password that an
// older settings file carried and the store has not taken (still in the
// document), else an empty text; a store that cannot be reached is then
// reported on standard error. `config` lives as long as `context`.
void request_broker_password(const ConfigDocument &config, QObject *context,
                             const std::function<void(const QString &)> &done);

// One configured station: the short name that rows carry, and the long name
// shown in the station selector only.
struct StationEntry
{
    QString StationKort;
    QString StationLang;
};
Q_DECLARE_METATYPE(StationEntry)

using StationList = QVector<StationEntry>;

// The stations of `stationer`, in order; a missing name is an empty text,
// and a `stationer` that is no list gives no stations.
StationList stations_in_document(const ConfigDocument &config);

// The list as `stationer` stores it: objects with StationKort, StationLang.
ConfigDocument stations_to_document(const StationList &stations);
