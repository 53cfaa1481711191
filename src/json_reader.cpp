/*
 * Builds a ConfigDocument from the events of a streaming JSON parse, so that nesting depth is
 * limited and members keep the order of the text. A stack holds the containers still open; each
 * value, scalar or container, is stored where slot() says, and a container is also pushed until
 * its end event. A repeated key keeps its first place and takes the last value:
 * {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
 */
#include "json_reader.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

    // Moves the document out, so it is called once, after the parse.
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

    // A template, so that the error is thrown with its concrete type; a base class parameter would
    // slice it.
    template <class Exception> bool parse_error(size_t, const std::string &, const Exception &error) { throw error; }

private:
    struct Frame
    {
        // Points into the parent container. It stays valid because the parent cannot grow, and so
        // reallocate, until this frame has been popped.
        ConfigDocument *value;
        string_t key;
        // Key to member index, filled once the object outgrows a linear search.
        std::unordered_map<string_t, size_t> members;
    };

    bool open(ConfigDocument::value_t type)
    {
        // Checked before anything is stored: with max_depth 2, [[1]] is accepted and the third
        // bracket of [[[1]]] throws.
        if (frames_.size() >= static_cast<size_t>(max_depth_))
            throw std::runtime_error("mere end " + std::to_string(max_depth_) + " niveauer indlejret");
        // For a repeated key this is the old value, which the new empty container replaces; the
        // two are not merged.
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
            // Runs once per object, when a key arrives while it already holds 16 members: they get
            // the indices 0 to 15, and a new 17th key gets 16 below.
            if (frame.members.empty()) {
                frame.members.reserve(object.size() * 2);
                size_t i = 0;
                for (const auto &member : object)
                    frame.members.emplace(member.first, i++);
            }
            // Stores a copy of the key, since the original is moved into the object afterwards.
            // Indices are kept rather than pointers because appending may reallocate the vector;
            // they stay right because members are never removed.
            const auto [known, added] = frame.members.emplace(frame.key, object.size());
            if (!added)
                return &(object.begin() + static_cast<std::ptrdiff_t>(known->second))->second;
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
    // The result can be ignored: the handlers never return false, and errors leave as exceptions.
    ConfigDocument::sax_parse(begin, end, &builder);
    return builder.take();
}
