#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

#include <array>
#include <utility>
#include <vector>

// One decoded train message: seven text fields, in the order of COLUMNS.
enum Column : int { FromStation = 0, FromTrack, ToStation, ToTrack, Depart, Arrive, LokBR };
constexpr int column_count = 7;

struct TrainRow
{
    std::array<QString, column_count> fields;

    const QString &operator[](int column) const { return fields[static_cast<size_t>(column)]; }
    QString &operator[](int column) { return fields[static_cast<size_t>(column)]; }
    bool operator==(const TrainRow &other) const { return fields == other.fields; }
    bool operator!=(const TrainRow &other) const { return !(*this == other); }
};

// (FromStation, FromTrack), compared as exact text.
struct RowKey
{
    QString from_station;
    QString from_track;

    bool operator==(const RowKey &other) const
    {
        return from_station == other.from_station && from_track == other.from_track;
    }
};

inline uint qHash(const RowKey &key, uint seed = 0)
{
    return ::qHash(key.from_station, seed) ^ (::qHash(key.from_track, seed) * 31u);
}

inline RowKey row_key(const TrainRow &row)
{
    return RowKey{row[FromStation], row[FromTrack]};
}

// The latest row per key, iterated in the order keys were first inserted;
// replacing a key's row keeps the key's place. It is announced by const
// reference after every message, so keeping it costs nothing per message.
class RowMap
{
public:
    using Entry = std::pair<RowKey, TrainRow>;
    using const_iterator = std::vector<Entry>::const_iterator;

    const TrainRow *find(const RowKey &key) const
    {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &entries_[static_cast<size_t>(*it)].second;
    }

    // Inserts a new key at the end or replaces the row of a known key in place.
    void insert_or_assign(const RowKey &key, const TrainRow &row)
    {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            entries_[static_cast<size_t>(*it)].second = row;
            return;
        }
        index_.insert(key, static_cast<int>(entries_.size()));
        entries_.emplace_back(key, row);
    }

    int size() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.cbegin(); }
    const_iterator end() const { return entries_.cend(); }

private:
    std::vector<Entry> entries_;
    QHash<RowKey, int> index_;
};

Q_DECLARE_METATYPE(RowMap)
