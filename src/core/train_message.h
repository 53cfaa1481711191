#pragma once

#include "row_map.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

// The seven field names: JSON members of the hand-off record, table columns,
// and the order of the change test. The first two form the RowKey.
constexpr std::array<const char *, column_count> COLUMNS = {"FromStation", "FromTrack", "ToStation", "ToTrack",
                                                            "Depart",      "Arrive",    "LokBR"};

// Reads one train message payload into a row: UTF-8 with replacement of
// malformed sequences, trimmed, split at ";" into at least four fields (the
// first seven used, missing ones empty), each trimmed. No row for fewer than
// four fields.
std::optional<TrainRow> decode_payload(const QByteArray &payload);

// The hand-off record of a row: a JSON object of the seven fields as texts,
// keys in COLUMNS order.
QString handoff_record(const TrainRow &row);

// Reads a record as the row table takes it, with the same JSON library that
// wrote it: the seven members named as COLUMNS (others ignored), a text as
// itself, null as empty, any other value as its JSON text. Without a row,
// `problem` says why: "ugyldig JSON (...)", "JSON er ikke et objekt" or
// "feltet <name> mangler".
std::optional<TrainRow> row_from_record(const QString &record, QString &problem);

// Arrays and objects nested deeper than this make a record unreadable: a
// nested member is written out again as its text, which recurses.
constexpr int max_record_depth = 1024;

// A payload longer than this is dropped before it is decoded; a real one is
// under 100 bytes, and a long one would hold the window while it is shown.
constexpr int max_payload_bytes = 4096;

// The diagnostic lines about dropped payloads: at most one per interval, so
// that a flood of them cannot flood the output; a line also counts the
// payloads dropped since the one before it. Safe on any thread.
class DroppedPayloads
{
public:
    // Milliseconds on a steady clock; the default is the process's own.
    using Clock = std::function<qint64()>;
    static constexpr qint64 interval_ms = 10000;

    explicit DroppedPayloads(Clock clock = Clock());

    // Notes a dropped payload of `size` bytes; returns the line to print for
    // it, or a null text while the last line is less than an interval old.
    QString dropped(qint64 size);

private:
    Clock time_source;
    std::mutex mutex;
    bool reported = false;
    qint64 last_line_ms = 0;
    qint64 unreported = 0;
};
