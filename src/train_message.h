#pragma once

#include "row_map.h"

#include <QByteArray>
#include <QString>

#include <array>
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
