#pragma once

#include "text_util.h"
#include "train_message.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <optional>

// Shared set-up of the fuzz targets, Qt Core only: a private scratch folder,
// the input as bytes or a file, and a failed check that stops the run as a
// crash. Targets that need the toolkit add fuzz_support_app.h.

// A folder of this process that lives until the process ends.
inline const QTemporaryDir &scratch_folder()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

inline QByteArray fuzz_bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// Writes the input as a file, whole, or stops the run.
inline void write_fuzz_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// A property that must hold for every input; a failure is a finding.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            qCritical("check failed: %s (%s:%d)", #condition, __FILE__, __LINE__);                                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// One payload decoded as the feed decodes it, with what every row must keep:
// no field holds the separator, and every field is trimmed.
inline std::optional<TrainRow> checked_row(const uint8_t *data, size_t size)
{
    std::optional<TrainRow> row = decode_payload(fuzz_bytes(data, size));
    if (row) {
        for (const QString &field : row->fields) {
            FUZZ_CHECK(!field.contains(QLatin1Char(';')));
            FUZZ_CHECK(trim_unicode(field) == field);
        }
    }
    return row;
}
