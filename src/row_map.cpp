/*
 * Keeps rows by key so that copying the map is cheap: a copy shares the writing map's storage, and
 * a write first saves the replaced row for the copies that still see it. A map without `frozen_`
 * reads and writes `shared_` directly. One with `frozen_` reads through its recorded size and
 * saved rows, and takes storage of its own at its first write. Copies made between two writes
 * share one Frozen, since they see the same rows.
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
    // The copies still alive, and the one made since the last write, which
    // further copies share.
    std::vector<std::weak_ptr<Frozen>> frozen;
    std::weak_ptr<Frozen> latest;

    void append(const std::shared_ptr<const Entry> &entry)
    {
        const int position = static_cast<int>(entries.size());
        entries.push_back(entry);
        positions.insert(entry->first, position);
    }
};

// What a copy saw when it was made: its size, and the rows the writing map
// has replaced since then.
struct RowMap::Frozen
{
    int size = 0;
    QHash<int, std::shared_ptr<const Entry>> replaced;
};

RowMap::RowMap(const RowMap &other) : shared_(other.shared_), frozen_(other.frozen_)
{
    // A copy of a copy sees the same rows, so it shares that `frozen_` as it is.
    if (!shared_ || frozen_)
        return;
    frozen_ = shared_->latest.lock();
    if (frozen_)
        return;
    auto &alive = shared_->frozen;
    alive.erase(std::remove_if(alive.begin(), alive.end(), [](const std::weak_ptr<Frozen> &f) { return f.expired(); }),
                alive.end());
    frozen_ = std::make_shared<Frozen>();
    frozen_->size = static_cast<int>(shared_->entries.size());
    alive.push_back(frozen_);
    shared_->latest = frozen_;
}

RowMap::RowMap(RowMap &&other) noexcept = default;

RowMap &RowMap::operator=(const RowMap &other)
{
    if (this != &other)
        *this = RowMap(other);
    return *this;
}

RowMap &RowMap::operator=(RowMap &&other) noexcept = default;

RowMap::~RowMap() = default;

int RowMap::size() const
{
    if (frozen_)
        return frozen_->size;
    return shared_ ? static_cast<int>(shared_->entries.size()) : 0;
}

const RowMap::Entry &RowMap::entry_at(int position) const
{
    if (frozen_ && !frozen_->replaced.isEmpty()) {
        const auto it = frozen_->replaced.constFind(position);
        if (it != frozen_->replaced.cend())
            return **it;
    }
    return *shared_->entries[static_cast<size_t>(position)];
}

const TrainRow *RowMap::find(const RowKey &key) const
{
    if (!shared_)
        return nullptr;
    const int position = shared_->positions.value(key, -1);
    // `positions` also holds keys added after this copy was made. For a copy of size 2 they stand
    // at 2 or higher, so they are not found.
    if (position < 0 || position >= size())
        return nullptr;
    return &entry_at(position).second;
}

void RowMap::make_own()
{
    auto own = std::make_shared<Shared>();
    const int count = size();
    own->entries.reserve(static_cast<size_t>(count));
    for (int position = 0; position < count; ++position) {
        const auto it = frozen_->replaced.constFind(position);
        // A saved row goes first: the shared entry at its position is already newer than what this
        // copy saw.
        own->append(it != frozen_->replaced.cend() ? *it : shared_->entries[static_cast<size_t>(position)]);
    }
    shared_ = std::move(own);
    frozen_.reset();
}

void RowMap::insert_or_assign(const RowKey &key, const TrainRow &row)
{
    if (!shared_)
        shared_ = std::make_shared<Shared>();
    else if (frozen_)
        make_own();
    Shared &shared = *shared_;
    // Copies made after this write see other rows, so they must not join the earlier Frozen.
    shared.latest.reset();

    const int position = shared.positions.value(key, -1);
    if (position < 0) {
        shared.append(std::make_shared<const Entry>(key, row));
        return;
    }

    std::shared_ptr<const Entry> &slot = shared.entries[static_cast<size_t>(position)];
    auto &alive = shared.frozen;
    for (auto it = alive.begin(); it != alive.end();) {
        const std::shared_ptr<Frozen> copy = it->lock();
        if (!copy) {
            it = alive.erase(it);
            continue;
        }
        // Only the first replacement after the copy is saved: if row 1 goes from A to B to C, the
        // copy keeps A. A position at or past its size was not visible to it.
        if (position < copy->size && !copy->replaced.contains(position))
            copy->replaced.insert(position, slot);
        ++it;
    }

    // A new Entry instead of a change in place, since copies may hold the old one.
    slot = std::make_shared<const Entry>(slot->first, row);
}
