#include "train_message.h"

#include "text_util.h"

#include <QStringList>

#include <nlohmann/json.hpp>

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
    // Everything outside ASCII goes as \u escapes: Qt's JSON reader, which the
    // row table uses, drops a byte-order mark written as itself at the start
    // of a text, and the mark belongs to the field.
    return QString::fromLatin1(QByteArray::fromStdString(record.dump(-1, ' ', true)));
}
