/*
 * Builds a document from the events of nlohmann's SAX parser. The parser drives the builder: a
 * container's start event pushes a frame, its end event pops it, and a value or container lands in
 * the place that _slot picks from the innermost frame. A key event only sets the pending key,
 * which the value after it uses. Errors leave as exceptions, so a half-built document is dropped
 * and only a finished one is taken.
 */
#include "json_reader.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Objects up to this size are searched member by member; larger ones get a
// hash of their keys.
constexpr size_t linear_search_limit = 16;

class DocumentBuilder
{
public:
    using number_integer_t = ConfigDocument::number_integer_t;
    using number_unsigned_t = ConfigDocument::number_unsigned_t;
    using number_float_t = ConfigDocument::number_float_t;
    using string_t = ConfigDocument::string_t;
    using binary_t = ConfigDocument::binary_t;

    explicit DocumentBuilder(int max_depth) : max_depth(max_depth) {}

    ConfigDocument take() { return std::move(root); }

    bool null() { return _place(nullptr); }
    bool boolean(bool value) { return _place(value); }
    bool number_integer(number_integer_t value) { return _place(value); }
    bool number_unsigned(number_unsigned_t value) { return _place(value); }
    bool number_float(number_float_t value, const string_t &) { return _place(value); }
    bool string(string_t &value) { return _place(std::move(value)); }
    bool binary(binary_t &value) { return _place(ConfigDocument::binary(std::move(value))); }

    bool start_object(size_t) { return _open(ConfigDocument::value_t::object); }
    bool start_array(size_t) { return _open(ConfigDocument::value_t::array); }
    bool end_object() { return _close(); }
    bool end_array() { return _close(); }

    bool key(string_t &key)
    {
        frames.back().key = std::move(key);
        return true;
    }

    // Being a template, this throws the parser's exception with the type it was passed as, not
    // sliced to a base class.
    template <class Exception> bool parse_error(size_t, const std::string &, const Exception &error) { throw error; }

private:
    // The member indexes of one object by key hash: open addressing with
    // linear probing, at most half full; keys are compared in the object.
    class MemberIndex
    {
    public:
        bool built() const { return !table.empty(); }

        // The index of the member named `key`, or `fresh` after noting it as
        // the index of that key.
        size_t find_or_add(const ConfigDocument::object_t &object, const string_t &key, size_t fresh)
        {
            // Counts the newcomer before the search, so at least half the slots stay empty and the
            // probing below must reach an empty one. The first call comes with 16 members: (16 +
            // 1) * 2 = 34 exceeds the empty table's 0, and _grow picks 128 slots, as 64 is less
            // than 17 * 4 = 68.
            if ((fresh + 1) * 2 > table.size())
                _grow(object, fresh + 1);
            const size_t hash = std::hash<string_t>()(key);
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot &slot = table[at];
                if (slot.member == empty) {
                    // The caller must append the member at once, since the slot already names an
                    // index one past the object's last.
                    slot = Slot{hash, fresh};
                    return fresh;
                }
                if (slot.hash == hash && _member_key(object, slot.member) == key)
                    return slot.member;
            }
        }

    private:
        struct Slot
        {
            size_t hash;
            size_t member;
        };
        static constexpr size_t empty = static_cast<size_t>(-1);

        static const string_t &_member_key(const ConfigDocument::object_t &object, size_t member)
        {
            return (object.begin() + static_cast<std::ptrdiff_t>(member))->first;
        }

        // Rebuilds the table from the object itself, which still lacks the new member. Its keys
        // are distinct, so a free slot is all each one needs, with no comparing.
        void _grow(const ConfigDocument::object_t &object, size_t members)
        {
            size_t capacity = 64;
            while (capacity < members * 4)
                capacity *= 2;
            table.assign(capacity, Slot{0, empty});
            mask = capacity - 1;
            for (size_t member = 0; member < object.size(); ++member) {
                const size_t hash = std::hash<string_t>()(_member_key(object, member));
                size_t at = hash & mask;
                while (table[at].member != empty)
                    at = (at + 1) & mask;
                table[at] = Slot{hash, member};
            }
        }

        std::vector<Slot> table;
        size_t mask = 0;
    };

    struct Frame
    {
        // Stays valid while the frame is open: only the innermost container gets new elements, so
        // the vectors holding the outer ones do not reallocate.
        ConfigDocument *value;
        string_t key;
        // Built once the object outgrows a linear search.
        MemberIndex members;
    };

    bool _open(ConfigDocument::value_t type)
    {
        // With max_depth 2, [[1]] passes and the third bracket of [[[1]]] throws, as two frames
        // are open by then.
        if (frames.size() >= static_cast<size_t>(max_depth))
            throw std::runtime_error("mere end " + std::to_string(max_depth) + " niveauer indlejret");
        // Must come before the push, while the parent's frame is still the last one. A repeated
        // key's old value is replaced whole, not merged.
        ConfigDocument *value = _slot();
        *value = ConfigDocument(type);
        frames.push_back(Frame{value, string_t(), {}});
        return true;
    }

    bool _close()
    {
        frames.pop_back();
        return true;
    }

    template <class Value> bool _place(Value &&value)
    {
        *_slot() = ConfigDocument(std::forward<Value>(value));
        return true;
    }

    // Where the next value goes: the root, the end of the open array, or the
    // open object's member of the pending key (its old place if repeated).
    ConfigDocument *_slot()
    {
        if (frames.empty())
            return &root;
        Frame &frame = frames.back();
        if (frame.value->is_array()) {
            auto &array = frame.value->get_ref<ConfigDocument::array_t &>();
            array.emplace_back();
            return &array.back();
        }
        auto &object = frame.value->get_ref<ConfigDocument::object_t &>();
        if (object.size() < linear_search_limit) {
            for (auto &member : object) {
                if (member.first == frame.key)
                    return &member.second;
            }
        } else {
            // The index equals the object's size for a new key, which then falls through to the
            // append.
            const size_t member = frame.members.find_or_add(object, frame.key, object.size());
            if (member < object.size())
                return &(object.begin() + static_cast<std::ptrdiff_t>(member))->second;
        }
        // The vector's own append: ordered_map's emplace would search again.
        object.emplace_back(std::move(frame.key), nullptr);
        return &object.back().second;
    }

    int max_depth;
    ConfigDocument root;
    std::vector<Frame> frames;
};

} // namespace

ConfigDocument parse_ordered_json(const char *begin, const char *end, int max_depth)
{
    DocumentBuilder builder(max_depth);
    // The result needs no check, since the handlers return true or throw.
    ConfigDocument::sax_parse(begin, end, &builder);
    return builder.take();
}
