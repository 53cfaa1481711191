#include "train_message.h"

#include "text_util.h"

#include <QElapsedTimer>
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
