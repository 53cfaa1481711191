/*
 * Keeps rows by key and by station, with copies that share the writing map's storage instead of
 * duplicating it. A copy holds a Frozen record of the size it saw; before the writer replaces a
 * row, it saves the old entry into the records of the live copies that can see it. Reads through a
 * copy look in that record first and in the shared entries second. A copy that is itself written
 * to first builds storage of its own and becomes a writing map.
 */
#include "row_map.h"

#include <algorithm>

// The rows as the writing map has them now. Positions and keys never change
// once given, so `positions` only grows and serves every copy: a copy sees
// the positions below its size.
struct RowMap::Shared
{
    std::vector<std::shared_ptr<const Entry>> entries;
    QHash<RowKey, int> positions;
    // Station short name to the positions of its rows, ascending.
    QHash<QString, std::vector<int>> stations;
    // The copies still alive, and the one made since the last write, which
    // further copies share.
    std::vector<std::weak_ptr<Frozen>> frozen;
    std::weak_ptr<Frozen> latest;

    // Keeps the list ascending and free of duplicates, which the early breaks and the merge in
    // rows_for_station() rely on. With {2, 7}, position 9 goes straight to the end, 5 is inserted
    // between, and 7 changes nothing.
    void add_station(const QString &station, int position)
    {
        std::vector<int> &rows = stations[station];
        if (rows.empty() || rows.back() < position) {
            rows.push_back(position);
            return;
        }
        const auto it = std::lower_bound(rows.begin(), rows.end(), position);
        if (it == rows.end() || *it != position)
            rows.insert(it, position);
    }

    void remove_station(const QString &station, int position)
    {
        const auto found = stations.find(station);
        if (found == stations.end())
            return;
        std::vector<int> &rows = found.value();
        const auto it = std::lower_bound(rows.begin(), rows.end(), position);
        if (it != rows.end() && *it == position)
            rows.erase(it);
        if (rows.empty())
            stations.erase(found);
    }

    void append(const std::shared_ptr<const Entry> &entry)
    {
        const int position = static_cast<int>(entries.size());
        entries.push_back(entry);
        positions.insert(entry->first, position);
        const TrainRow &row = entry->second;
        add_station(row[FromStation], position);
        if (row[ToStation] != row[FromStation])
            add_station(row[ToStation], position);
    }
};

// What a copy saw when it was made: its size, and the rows the writing map
// has replaced since then.
struct RowMap::Frozen
{
    int size = 0;
    QHash<int, std::shared_ptr<const Entry>> replaced;
};

RowMap::RowMap(const RowMap &other) : shared(other.shared), frozen(other.frozen)
{
    // A copy of a copy shares its Frozen, since neither changes it: a write through either one
    // leaves it for storage of its own.
    if (!shared || frozen)
        return;
    frozen = shared->latest.lock();
    if (frozen)
        return;
    auto &alive = shared->frozen;
    // Dropped here as well as on replacement, so that copying between appends does not pile up
    // expired records.
    alive.erase(std::remove_if(alive.begin(), alive.end(), [](const std::weak_ptr<Frozen> &f) { return f.expired(); }),
                alive.end());
    frozen = std::make_shared<Frozen>();
    frozen->size = static_cast<int>(shared->entries.size());
    alive.push_back(frozen);
    shared->latest = frozen;
}

RowMap::RowMap(RowMap &&other) noexcept = default;

RowMap &RowMap::operator=(const RowMap &other)
{
    // Without this check, a writing map assigned to itself would turn into a copy, and its next
    // write would rebuild the whole storage.
    if (this != &other)
        *this = RowMap(other);
    return *this;
}

RowMap &RowMap::operator=(RowMap &&other) noexcept = default;

RowMap::~RowMap() = default;

int RowMap::size() const
{
    if (frozen)
        return frozen->size;
    return shared ? static_cast<int>(shared->entries.size()) : 0;
}

const RowMap::Entry &RowMap::_entry_at(int position) const
{
    if (frozen && !frozen->replaced.isEmpty()) {
        const auto it = frozen->replaced.constFind(position);
        if (it != frozen->replaced.cend())
            return **it;
    }
    return *shared->entries[static_cast<size_t>(position)];
}

const TrainRow *RowMap::find(const RowKey &key) const
{
    if (!shared)
        return nullptr;
    // The shared hash also knows keys appended after this copy was made; their positions are at or
    // past its size, so they count as not found.
    const int position = shared->positions.value(key, -1);
    if (position < 0 || position >= size())
        return nullptr;
    return &_entry_at(position).second;
}

// Needs `frozen` to be set. Only pointers to the entries are copied, in ascending order, so each
// row keeps its position, while the station lists are built anew from the rows as this copy saw
// them.
void RowMap::_make_own()
{
    auto own = std::make_shared<Shared>();
    const int count = size();
    own->entries.reserve(static_cast<size_t>(count));
    for (int position = 0; position < count; ++position) {
        const auto it = frozen->replaced.constFind(position);
        own->append(it != frozen->replaced.cend() ? *it : shared->entries[static_cast<size_t>(position)]);
    }
    shared = std::move(own);
    frozen.reset();
}

void RowMap::insert_or_assign(const RowKey &key, const TrainRow &row)
{
    if (!shared)
        shared = std::make_shared<Shared>();
    else if (frozen)
        _make_own();
    Shared &rows = *shared;
    // The next copy must not share a record made before this write, whose size or saved rows would
    // not fit the new state.
    rows.latest.reset();

    const int position = rows.positions.value(key, -1);
    if (position < 0) {
        rows.append(std::make_shared<const Entry>(key, row));
        return;
    }

    std::shared_ptr<const Entry> &slot = rows.entries[static_cast<size_t>(position)];
    auto &alive = rows.frozen;
    for (auto it = alive.begin(); it != alive.end();) {
        const std::shared_ptr<Frozen> copy = it->lock();
        if (!copy) {
            it = alive.erase(it);
            continue;
        }
        // Only the first replacement after the copy was made holds the row it saw. If row 1 is
        // replaced twice, the second pass finds it saved and leaves it; a position at or past the
        // copy's size was never visible to it.
        if (position < copy->size && !copy->replaced.contains(position))
            copy->replaced.insert(position, slot);
        ++it;
    }

    const TrainRow &old = slot->second;
    const QString &old_from = old[FromStation];
    const QString &old_to = old[ToStation];
    const QString &new_from = row[FromStation];
    const QString &new_to = row[ToStation];
    // Only stations that differ are touched. Going from A-B to B-C adds C and removes A, while B
    // keeps its position. Equal from and to stations may add or remove twice, which the helpers
    // tolerate.
    if (new_from != old_from && new_from != old_to)
        rows.add_station(new_from, position);
    if (new_to != old_from && new_to != old_to)
        rows.add_station(new_to, position);
    if (old_from != new_from && old_from != new_to)
        rows.remove_station(old_from, position);
    if (old_to != new_from && old_to != new_to)
        rows.remove_station(old_to, position);
    // Comes last because the `old_` references point into the entry that this assignment may free.
    slot = std::make_shared<const Entry>(slot->first, row);
}

std::vector<const RowMap::Entry *> RowMap::rows_for_station(const QString &station) const
{
    std::vector<const Entry *> rows;
    if (!shared)
        return rows;
    const auto found = shared->stations.constFind(station);
    const int count = size();
    const bool changed = frozen && !frozen->replaced.isEmpty();
    if (!changed) {
        if (found == shared->stations.cend())
            return rows;
        rows.reserve(found->size());
        for (const int position : *found) {
            if (position >= count)
                break;
            rows.push_back(shared->entries[static_cast<size_t>(position)].get());
        }
        return rows;
    }

    // A copy whose rows were replaced since: the writer's positions for the
    // station minus the replaced ones, plus the replaced ones that had it.
    std::vector<int> positions;
    // A station missing from the writer's lists may still occur in the replaced rows, so there is
    // no early return here.
    if (found != shared->stations.cend()) {
        for (const int position : *found) {
            if (position >= count)
                break;
            if (!frozen->replaced.contains(position))
                positions.push_back(position);
        }
    }
    const auto kept = positions.size();
    for (auto it = frozen->replaced.cbegin(); it != frozen->replaced.cend(); ++it) {
        const TrainRow &row = it.value()->second;
        if (row[FromStation] == station || row[ToStation] == station)
            positions.push_back(it.key());
    }
    // The replaced positions come in hash order, so only that tail is sorted before the merge.
    // Kept {0, 6} and replaced {4, 2} give {0, 2, 4, 6}.
    std::sort(positions.begin() + static_cast<std::ptrdiff_t>(kept), positions.end());
    std::inplace_merge(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(kept), positions.end());
    rows.reserve(positions.size());
    for (const int position : positions)
        rows.push_back(&_entry_at(position));
    return rows;
}
