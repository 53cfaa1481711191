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

    explicit DocumentBuilder(int max_depth) : max_depth_(max_depth) {}

    ConfigDocument take() { return std::move(root_); }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(number_integer_t value) { return place(value); }
    bool number_unsigned(number_unsigned_t value) { return place(value); }
    bool number_float(number_float_t value, const string_t &) { return place(value); }
    bool string(string_t &value) { return place(std::move(value)); }
    bool binary(binary_t &value) { return place(ConfigDocument::binary(std::move(value))); }

    bool start_object(size_t) { return open(ConfigDocument::value_t::object); }
    bool start_array(size_t) { return open(ConfigDocument::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &key)
    {
        frames_.back().key = std::move(key);
        return true;
    }

    template <class Exception> bool parse_error(size_t, const std::string &, const Exception &error) { throw error; }

private:
    // The member indexes of one object by key hash: open addressing with
    // linear probing, at most half full; keys are compared in the object.
    class MemberIndex
    {
    public:
        bool built() const { return !slots_.empty(); }

        // The index of the member named `key`, or `fresh` after noting it as
        // the index of that key.
        size_t find_or_add(const ConfigDocument::object_t &object, const string_t &key, size_t fresh)
        {
            if ((fresh + 1) * 2 > slots_.size())
                grow(object, fresh + 1);
            const size_t hash = std::hash<string_t>()(key);
            for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
                Slot &slot = slots_[at];
                if (slot.member == empty) {
                    slot = Slot{hash, fresh};
                    return fresh;
                }
                if (slot.hash == hash && member_key(object, slot.member) == key)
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

        static const string_t &member_key(const ConfigDocument::object_t &object, size_t member)
        {
            return (object.begin() + static_cast<std::ptrdiff_t>(member))->first;
        }

        void grow(const ConfigDocument::object_t &object, size_t members)
        {
            size_t capacity = 64;
            while (capacity < members * 4)
                capacity *= 2;
            slots_.assign(capacity, Slot{0, empty});
            mask_ = capacity - 1;
            for (size_t member = 0; member < object.size(); ++member) {
                const size_t hash = std::hash<string_t>()(member_key(object, member));
                size_t at = hash & mask_;
                while (slots_[at].member != empty)
                    at = (at + 1) & mask_;
                slots_[at] = Slot{hash, member};
            }
        }

        std::vector<Slot> slots_;
        size_t mask_ = 0;
    };

    struct Frame
    {
        ConfigDocument *value;
        string_t key;
        // Built once the object outgrows a linear search.
        MemberIndex members;
    };

    bool open(ConfigDocument::value_t type)
    {
        if (frames_.size() >= static_cast<size_t>(max_depth_))
            throw std::runtime_error("mere end " + std::to_string(max_depth_) + " niveauer indlejret");
        ConfigDocument *value = slot();
        *value = ConfigDocument(type);
        frames_.push_back(Frame{value, string_t(), {}});
        return true;
    }

    bool close()
    {
        frames_.pop_back();
        return true;
    }

    template <class Value> bool place(Value &&value)
    {
        *slot() = ConfigDocument(std::forward<Value>(value));
        return true;
    }

    // Where the next value goes: the root, the end of the open array, or the
    // open object's member of the pending key (its old place if repeated).
    ConfigDocument *slot()
    {
        if (frames_.empty())
            return &root_;
        Frame &frame = frames_.back();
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
            const size_t member = frame.members.find_or_add(object, frame.key, object.size());
            if (member < object.size())
                return &(object.begin() + static_cast<std::ptrdiff_t>(member))->second;
        }
        // The vector's own append: ordered_map's emplace would search again.
        object.emplace_back(std::move(frame.key), nullptr);
        return &object.back().second;
    }

    int max_depth_;
    ConfigDocument root_;
    std::vector<Frame> frames_;
};

} // namespace

ConfigDocument parse_ordered_json(const char *begin, const char *end, int max_depth)
{
    DocumentBuilder builder(max_depth);
    ConfigDocument::sax_parse(begin, end, &builder);
    return builder.take();
}
