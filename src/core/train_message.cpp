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

namespace {

// UTF-8 from the JSON library as a text; QString::fromUtf8 would drop a
// byte-order mark at the start, and the mark belongs to the field.
QString text_of(const std::string &utf8)
{
    return decode_utf8_replacing(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The feed sends text only; anything else is shown as its JSON text (numbers
// as QVariant writes a double, integers exactly), and null as an empty cell.
QString field_text(const nlohmann::ordered_json &value)
{
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case Type::string:
        return text_of(value.get_ref<const std::string &>());
    case Type::null:
        return QString();
    case Type::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Type::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return QString::number(number);
        return QVariant(static_cast<double>(number)).toString();
    }
    case Type::number_float:
        return QVariant(value.get<double>()).toString();
    default:
        return text_of(value.dump());
    }
}

} // namespace

std::optional<TrainRow> decode_payload(const QByteArray &payload)
{
    const QStringList fields = trim_unicode(decode_utf8_replacing(payload)).split(QLatin1Char(';'));
    if (fields.size() < 4)
        return std::nullopt;
    TrainRow row;
    for (int i = 0; i < column_count && i < fields.size(); ++i)
        row[i] = trim_unicode(fields[i]);
    return row;
}

QString handoff_record(const TrainRow &row)
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (int i = 0; i < column_count; ++i)
        record[COLUMNS[static_cast<size_t>(i)]] = row[i].toStdString();
    const std::string text = record.dump();
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::optional<TrainRow> row_from_record(const QString &record, QString &problem)
{
    const QByteArray utf8 = record.toUtf8();
    nlohmann::ordered_json parsed;
    try {
        parsed = parse_ordered_json(utf8.constData(), utf8.constData() + utf8.size(), max_record_depth);
    } catch (const nlohmann::ordered_json::exception &error) {
        problem = QStringLiteral("ugyldig JSON (%1)").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    } catch (const std::runtime_error &error) {
        problem = QStringLiteral("ugyldig JSON (%1)").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        problem = QStringLiteral("JSON er ikke et objekt");
        return std::nullopt;
    }
    const auto &members = parsed.get_ref<const nlohmann::ordered_json::object_t &>();
    TrainRow row;
    for (int i = 0; i < column_count; ++i) {
        const char *name = COLUMNS[static_cast<size_t>(i)];
        const auto member =
            std::find_if(members.begin(), members.end(), [name](const auto &entry) { return entry.first == name; });
        if (member == members.end()) {
            problem = QStringLiteral("feltet %1 mangler").arg(QLatin1String(name));
            return std::nullopt;
        }
        row[i] = field_text(member->second);
    }
    return row;
}

DroppedPayloads::DroppedPayloads(Clock clock) : clock_(std::move(clock))
{
    if (!clock_) {
        QElapsedTimer started;
        started.start();
        clock_ = [started] { return started.elapsed(); };
    }
}

QString DroppedPayloads::dropped(qint64 size)
{
    const qint64 now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_ && now - last_line_ms_ < interval_ms) {
        ++unreported_;
        return QString();
    }
    QString line =
        QStringLiteral("[MQTT] Besked på %1 bytes afvist; højst %2 bytes pr. besked").arg(size).arg(max_payload_bytes);
    if (unreported_ > 0)
        line += QStringLiteral(" (%1 flere afvist siden sidst)").arg(unreported_);
    reported_ = true;
    last_line_ms_ = now;
    unreported_ = 0;
    return line;
}
