#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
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
// replacing a key's row keeps the key's place. It also indexes its rows by
// station (FromStation or ToStation), so a board for one station never walks
// the whole map.
//
// A copy costs O(1) and stays as it was, whatever the original does later,
// and a write to the original costs O(1) too while copies are kept: the
// original and its copies share the rows, and a replacement in the original
// hands the row it replaces to the copies that can still see it. (A plain
// copy-on-write would copy the whole map at every message while the board
// keeps the one it was given.) Writing to a copy makes it a map of its own
// at O(n). All copies sharing rows belong to one thread, as the map does.
class RowMap
{
public:
    using Entry = std::pair<RowKey, TrainRow>;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry *;
        using reference = const Entry &;

        const_iterator() = default;
        reference operator*() const { return map->_entry_at(position); }
        pointer operator->() const { return &map->_entry_at(position); }
        const_iterator &operator++()
        {
            ++position;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++position;
            return before;
        }
        bool operator==(const const_iterator &other) const { return position == other.position; }
        bool operator!=(const const_iterator &other) const { return position != other.position; }

    private:
        friend class RowMap;
        const_iterator(const RowMap *map, int position) : map(map), position(position) {}

        const RowMap *map = nullptr;
        int position = 0;
    };

    RowMap() = default;
    RowMap(const RowMap &other);
    RowMap(RowMap &&other) noexcept;
    RowMap &operator=(const RowMap &other);
    RowMap &operator=(RowMap &&other) noexcept;
    ~RowMap();

    const TrainRow *find(const RowKey &key) const;

    // Inserts a new key at the end or replaces the row of a known key in place.
    void insert_or_assign(const RowKey &key, const TrainRow &row);

    // The rows whose FromStation or ToStation is `station`, each once, in the
    // map's order; costs what they are, not what the map holds. The pointers
    // stay valid while this map is unchanged.
    std::vector<const Entry *> rows_for_station(const QString &station) const;

    int size() const;
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

private:
    struct Shared;
    struct Frozen;

    const Entry &_entry_at(int position) const;
    void _make_own();

    // Null for an empty map that has never been written.
    std::shared_ptr<Shared> shared;
    // Null while this map is the one that writes to shared_; else the state
    // it was copied at.
    std::shared_ptr<Frozen> frozen;
};

Q_DECLARE_METATYPE(RowMap)
