#include "server/common/bounded_json.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace bw {

namespace {

using json = nlohmann::ordered_json;

struct shape_fault {
    std::size_t at;  // offset of the offending bracket or separator
    std::string what;
};

// The first place, outside strings, where `text` nests too deep or holds too
// many items: a container of n items holds n - 1 separators.
std::optional<shape_fault> shape_fault_in(std::string_view text) {
    struct open_container {
        bool object;
        std::size_t separators = 0;
    };
    std::vector<open_container> open;
    std::size_t items = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (open.size() >= MAX_JSON_DEPTH)
                return shape_fault{i, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"};
            open.push_back({c == '{'});
            // The container's first item; an empty one counts one too many, which is harmless.
            if (++items > MAX_JSON_ITEMS)
                return shape_fault{i, "more than " + std::to_string(MAX_JSON_ITEMS) + " items"};
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == ',' && !open.empty()) {
            open_container& inner = open.back();
            if (inner.object && ++inner.separators >= MAX_JSON_MEMBERS)
                return shape_fault{i, "an object of more than " + std::to_string(MAX_JSON_MEMBERS) + " members"};
            if (++items > MAX_JSON_ITEMS)
                return shape_fault{i, "more than " + std::to_string(MAX_JSON_ITEMS) + " items"};
        }
    }
    return std::nullopt;
}

// Builds the document from the parser's events. Each open object keeps an
// index of its keys, so a member is placed in constant time instead of by a
// scan of the members before it.
class linear_builder final : public nlohmann::json_sax<json> {
public:
    explicit linear_builder(json& root) : root_(root) {}

    bool null() override { return place(nullptr), true; }
    bool boolean(bool v) override { return place(v), true; }
    bool number_integer(number_integer_t v) override { return place(v), true; }
    bool number_unsigned(number_unsigned_t v) override { return place(v), true; }
    bool number_float(number_float_t v, const string_t&) override { return place(v), true; }
    bool string(string_t& v) override { return place(std::move(v)), true; }
    bool binary(binary_t& v) override { return place(json::binary(v)), true; }
    bool start_object(std::size_t) override {
        open_.push_back({place(json::object()), {}});
        return true;
    }
    bool key(string_t& name) override {
        frame& f = open_.back();
        auto& members = f.value->get_ref<json::object_t&>();
        const auto [it, fresh] = f.index.try_emplace(name, members.size());
        if (fresh) {
            // Appended past the ordered map's own look-up, which the index replaces.
            auto& entries = static_cast<json::object_t::Container&>(members);
            entries.emplace_back(std::move(name), nullptr);
            pending_ = &entries.back().second;
        } else {
            pending_ = &members.begin()[static_cast<std::ptrdiff_t>(it->second)].second;
        }
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back({place(json::array()), {}});
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
        if (const auto* syntax = dynamic_cast<const json::parse_error*>(&e)) throw *syntax;
        // A number beyond double's range (1e400) is malformed input here like any other; `byte`
        // is one-based, like the parser's own errors, and names the number's first character.
        throw json::parse_error::create(101, position - token.size() + 1, "number overflow parsing '" + token + "'",
                                        nullptr);
    }

private:
    struct frame {
        json* value;
        std::unordered_map<std::string, std::size_t> index;  // objects only: key -> position
    };

    // Puts `v` where the text has it: the root, the member named last, or the
    // end of the open array. The address stays valid while the value is open:
    // only its own container grows meanwhile, and not at all while it is open.
    json* place(json v) {
        json* slot;
        if (open_.empty()) {
            slot = &root_;
        } else if (open_.back().value->is_array()) {
            auto& items = open_.back().value->get_ref<json::array_t&>();
            items.push_back(nullptr);
            slot = &items.back();
        } else {
            slot = pending_;
        }
        *slot = std::move(v);
        return slot;
    }

    json& root_;
    std::vector<frame> open_;
    json* pending_ = nullptr;
};

}  // namespace

nlohmann::ordered_json parse_bounded_json(std::string_view text) {
    if (const auto fault = shape_fault_in(text)) throw json::parse_error::create(101, fault->at + 1, fault->what, nullptr);
    json root;
    linear_builder builder(root);
    json::sax_parse(text, &builder);
    return root;
}

}  // namespace bw
