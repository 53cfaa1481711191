/*
 * Converts train data between three forms: the raw semicolon-separated payload, a TrainRow, and a
 * JSON record as text. Reading a record first tries a streaming parse into the row; if that stops
 * for whatever reason, the same bytes are parsed again into a document, which accepts nested
 * values and supplies the error texts. Both ways turn values into text through the same small
 * helpers, so a field reads alike whichever way it came. Separately, a mutex-guarded counter
 * limits how often dropped payloads are reported.
 */
#include "train_message.h"

#include "json_reader.h"
#include "text_util.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Record = nlohmann::ordered_json;

// UTF-8 from the JSON library as a text. QString::fromUtf8 drops a
// byte-order mark at the start, and the mark belongs to the field.
QString text_of(const std::string &utf8)
{
    // compare clips to the text's length, so an empty or two-byte text is merely unequal here and
    // needs no size check.
    if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return decode_utf8_replacing(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// The feed sends text only; anything else is shown as its JSON text (numbers
// as QVariant writes a double, integers exactly), and null as an empty cell.
QString number_text(std::int64_t number)
{
    return QString::number(number);
}
QString number_text(std::uint64_t number)
{
    // Above the signed 64-bit maximum the value goes through double and loses digits:
    // 9223372036854775809 is rounded to 9223372036854775808 before it is printed.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return QString::number(number);
    return QVariant(static_cast<double>(number)).toString();
}
QString number_text(double number)
{
    return QVariant(number).toString();
}
QString bool_text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString field_text(const Record &value)
{
    using Type = Record::value_t;
    switch (value.type()) {
    case Type::string:
        return text_of(value.get_ref<const std::string &>());
    case Type::null:
        return QString();
    case Type::boolean:
        return bool_text(value.get<bool>());
    case Type::number_integer:
        return number_text(value.get<std::int64_t>());
    case Type::number_unsigned:
        return number_text(value.get<std::uint64_t>());
    case Type::number_float:
        return number_text(value.get<double>());
    // Arrays and objects land here. dump() without an indent writes compact text, so a member
    // holding [1, 2] becomes [1,2].
    default:
        return text_of(value.dump());
    }
}

// The record as handoff_record writes it, read straight into a row, without
// building a document: an object of members that are no arrays or objects.
// Anything else stops it (false), and the record is read the general way.
class FlatRecordReader
{
public:
    using number_integer_t = Record::number_integer_t;
    using number_unsigned_t = Record::number_unsigned_t;
    using number_float_t = Record::number_float_t;
    using string_t = Record::string_t;
    using binary_t = Record::binary_t;

    // The first column missing from the record, or -1 when none is.
    int first_missing() const
    {
        // Goes in COLUMNS order, as the document reading does, so both name the same field when
        // several are missing.
        for (int i = 0; i < column_count; ++i) {
            if (!found[static_cast<size_t>(i)])
                return i;
        }
        return -1;
    }
    TrainRow &row() { return read_row; }

    bool null() { return _place(QString()); }
    bool boolean(bool value) { return _place(bool_text(value)); }
    bool number_integer(number_integer_t value) { return _place(number_text(value)); }
    bool number_unsigned(number_unsigned_t value) { return _place(number_text(value)); }
    bool number_float(number_float_t value, const string_t &) { return _place(number_text(value)); }
    // A text under an unknown name is passed over without being converted, but one outside an
    // object still stops the parse.
    bool string(string_t &value) { return in_object && (column < 0 || _place(text_of(value))); }
    bool binary(binary_t &) { return false; }

    bool start_object(size_t)
    {
        // A second object can only be a nested one, since the parser refuses content after the
        // outermost object closes. Even under an ignored name it ends the flat reading.
        if (in_object)
            return false;
        in_object = true;
        return true;
    }
    bool end_object() { return true; }
    bool start_array(size_t) { return false; }
    bool end_array() { return false; }

    bool key(string_t &key)
    {
        // Without this reset, the value of an unknown member would overwrite the column before it:
        // in "ToTrack":"2","X":"9" the 9 would land in ToTrack.
        column = -1;
        for (int i = 0; i < column_count; ++i) {
            if (key == COLUMNS[static_cast<size_t>(i)]) {
                column = i;
                break;
            }
        }
        return true;
    }

    // The error is discarded here because the second parse meets it again and words it for the
    // caller.
    template <class Exception> bool parse_error(size_t, const std::string &, const Exception &) { return false; }

private:
    // A repeated member takes its last value, as in the general reading.
    bool _place(QString text)
    {
        if (!in_object)
            return false;
        if (column >= 0) {
            read_row[column] = std::move(text);
            found[static_cast<size_t>(column)] = true;
        }
        return true;
    }

    TrainRow read_row;
    // Kept apart from the texts because a null member leaves an empty text yet counts as present.
    std::array<bool, column_count> found{};
    bool in_object = false;
    int column = -1;
};

QString missing_field(int column)
{
    return QStringLiteral("feltet %1 mangler").arg(QLatin1String(COLUMNS[static_cast<size_t>(column)]));
}

} // namespace

std::optional<TrainRow> decode_payload(const QByteArray &payload)
{
    const QStringList fields = trim_unicode(decode_utf8_replacing(payload)).split(QLatin1Char(';'));
    // Empty parts count as fields: "A;1;;" has four and gives a row, while "A;1;B" has three and
    // gives none.
    if (fields.size() < 4)
        return std::nullopt;
    TrainRow row;
    for (int i = 0; i < column_count && i < fields.size(); ++i)
        row[i] = trim_unicode(fields[i]);
    return row;
}

QString handoff_record(const TrainRow &row)
{
    Record record = Record::object();
    // ordered_json keeps insertion order, so this loop sets the member order; a sorting object
    // would put Arrive first.
    for (int i = 0; i < column_count; ++i)
        record[COLUMNS[static_cast<size_t>(i)]] = row[i].toStdString();
    const std::string text = record.dump();
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::optional<TrainRow> row_from_record(const QString &record, QString &problem)
{
    // Must outlive both parses, since begin and end point into its buffer.
    const QByteArray utf8 = record.toUtf8();
    const char *begin = utf8.constData();
    const char *end = begin + utf8.size();
    FlatRecordReader flat;
    if (Record::sax_parse(begin, end, &flat)) {
        const int missing = flat.first_missing();
        if (missing >= 0) {
            problem = missing_field(missing);
            return std::nullopt;
        }
        return std::move(flat.row());
    }

    Record parsed;
    // Both handlers are needed: the library's exception class derives from std::exception, not
    // from std::runtime_error, so neither clause covers the other.
    try {
        parsed = parse_ordered_json(begin, end, max_record_depth);
    } catch (const Record::exception &error) {
        problem = QStringLiteral("ugyldig JSON (%1)").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    } catch (const std::runtime_error &error) {
        problem = QStringLiteral("ugyldig JSON (%1)").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    // A lone value is JSON to this library but was none to the reader before
    // it; its answer stays what it was.
    if (!parsed.is_object() && !parsed.is_array()) {
        problem = QStringLiteral("ugyldig JSON (dokumentet er hverken et objekt eller en liste)");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        problem = QStringLiteral("JSON er ikke et objekt");
        return std::nullopt;
    }
    const auto &members = parsed.get_ref<const Record::object_t &>();
    TrainRow row;
    for (int i = 0; i < column_count; ++i) {
        const char *name = COLUMNS[static_cast<size_t>(i)];
        const auto member =
            std::find_if(members.begin(), members.end(), [name](const auto &entry) { return entry.first == name; });
        if (member == members.end()) {
            problem = missing_field(i);
            return std::nullopt;
        }
        row[i] = field_text(member->second);
    }
    return row;
}

DroppedPayloads::DroppedPayloads(Clock clock) : time_source(std::move(clock))
{
    if (!time_source) {
        QElapsedTimer started;
        started.start();
        // The lambda holds its own copy of the started timer, so the clock keeps counting from
        // construction after the local one is gone.
        time_source = [started] { return started.elapsed(); };
    }
}

QString DroppedPayloads::dropped(qint64 size)
{
    // Read before locking, so a supplied clock may be called from several threads at once. A
    // thread that waited can hold a time older than last_line_ms; the negative difference then
    // simply counts as within the interval.
    const qint64 now = time_source();
    std::lock_guard<std::mutex> lock(mutex);
    // The reported flag lets the first drop through even when the clock starts at 0. With drops at
    // 0, 4000, 9000 and 12000 ms, the first and last give lines, and the last one mentions 2 more.
    if (reported && now - last_line_ms < interval_ms) {
        ++unreported;
        return QString();
    }
    QString line =
        QStringLiteral("[MQTT] Besked på %1 bytes afvist; højst %2 bytes pr. besked").arg(size).arg(max_payload_bytes);
    if (unreported > 0)
        line += QStringLiteral(" (%1 flere afvist siden sidst)").arg(unreported);
    reported = true;
    last_line_ms = now;
    // Reset only after the count has gone into the line; the payload being reported is not part of
    // it.
    unreported = 0;
    return line;
}
