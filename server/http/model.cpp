/*
 * Checks incoming JSON and text against declared field types, converts what fits, and describes
 * the same types as JSON Schema. validate_body parses the body, settles the cases that concern it
 * as a whole, then passes each field that was sent to coerce, which picks a converter by type. A
 * converter either stores the value or fills a problem whose loc is relative to the value it was
 * given; the caller adds where that value sits. The two schema_of functions have to stay in step
 * with coerce and validate_body, or the published schema promises something else than the
 * validator accepts.
 */
#include "server/http/model.h"

#include "server/common/bounded_json.h"
#include "server/common/text.h"

#include <cmath>
#include <limits>

namespace bw::http {

namespace {

// Records why `input` is refused; false, for the coercers to return.
bool refuse(problem& error, std::string type, std::string msg, const json& input) {
    // loc starts as an empty array, because a converter does not know where its value came from.
    // List and map checks append an index or key, and validate_body puts the body and field name
    // in front.
    error = problem{std::move(type), json::array(), std::move(msg), input};
    return false;
}

// Stores the coerced value; true, for the coercers to return.
bool accept(json& out, json value) {
    out = std::move(value);
    return true;
}

// Blanks around the number and one leading plus sign are dropped before parsing, so " +42 " reads
// as 42. out is written only on success.
bool parse_int(std::string_view s, std::int64_t& out) {
    s = text::trim_blanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto n = text::parse_number<std::int64_t>(s);
    if (n) out = *n;
    return n.has_value();
}

constexpr const char* INT_TOO_LARGE = "Unable to parse input string as an integer, exceeded maximum size";

// Accepts more than JSON integers: true becomes 1, 3.0 becomes 3 and the string "12" becomes 12.
// Whatever passes is stored as a signed 64-bit number, which is what call::path_int reads back.
bool coerce_integer(const json& value, json& out, problem& error) {
    if (value.is_boolean()) return accept(out, value.get<bool>() ? 1 : 0);
    if (value.is_number_integer()) {
        // The JSON library also counts unsigned numbers as integers. One above the signed maximum,
        // such as 9223372036854775808, would turn negative in the conversion below, so it is
        // refused first.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return refuse(error, "int_parsing_size", INT_TOO_LARGE, value);
        return accept(out, value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.5 differs from its floor 3 and is refused. Infinity equals its own floor, so it needs
        // the separate isfinite test.
        if (!std::isfinite(d) || d != std::floor(d))
            return refuse(error, "int_from_float", "Input should be a valid integer, got a number with a fractional part",
                          value);
        // Casting a double outside the signed 64-bit range is undefined. The limit lies a little
        // below 2^63, about 9.223e18, so every value that reaches the cast fits.
        if (std::fabs(d) >= 9.2e18) return refuse(error, "int_parsing_size", INT_TOO_LARGE, value);
        return accept(out, static_cast<std::int64_t>(d));
    }
    if (value.is_string()) {
        std::int64_t n = 0;
        if (parse_int(value.get_ref<const std::string&>(), n)) return accept(out, n);
        return refuse(error, "int_parsing", "Input should be a valid integer, unable to parse string as an integer",
                      value);
    }
    return refuse(error, "int_type", "Input should be a valid integer", value);
}

bool coerce_boolean(const json& value, json& out, problem& error) {
    if (value.is_boolean()) return accept(out, value);
    // Of the numbers only the integers 0 and 1 count as booleans; 2 and 1.0 both fall through to
    // bool_type. Strings are compared in lower case but not trimmed here.
    if (value.is_number_integer() && (value == 0 || value == 1)) return accept(out, value == 1);
    if (value.is_string()) {
        const std::string s = text::to_lower(value.get_ref<const std::string&>());
        for (const char* t : {"1", "on", "t", "true", "y", "yes"})
            if (s == t) return accept(out, true);
        for (const char* f : {"0", "off", "f", "false", "n", "no"})
            if (s == f) return accept(out, false);
        return refuse(error, "bool_parsing", "Input should be a valid boolean, unable to interpret input", value);
    }
    return refuse(error, "bool_type", "Input should be a valid boolean", value);
}

bool coerce_string(const json& value, json& out, problem& error) {
    if (value.is_string()) return accept(out, value);
    return refuse(error, "string_type", "Input should be a valid string", value);
}

}  // namespace

bool coerce(const json& value, field_type type, json& out, problem& error) {
    switch (type) {
        case field_type::text: return coerce_string(value, out, error);
        case field_type::integer: return coerce_integer(value, out, error);
        case field_type::boolean: return coerce_boolean(value, out, error);
        case field_type::text_or_null:
            if (value.is_null()) return accept(out, nullptr);
            return coerce_string(value, out, error);
        case field_type::integer_or_null:
            if (value.is_null()) return accept(out, nullptr);
            return coerce_integer(value, out, error);
        case field_type::text_list: {
            if (!value.is_array()) return refuse(error, "list_type", "Input should be a valid list", value);
            json list = json::array();
            for (std::size_t i = 0; i < value.size(); ++i) {
                json item;
                // The first bad item ends the check, so a list yields one problem at most. With a
                // bad third item loc becomes [2], which validate_body extends to ["body", field
                // name, 2].
                if (!coerce_string(value[i], item, error)) {
                    error.loc.push_back(i);
                    return false;
                }
                list.push_back(item);
            }
            return accept(out, std::move(list));
        }
        case field_type::text_map: {
            if (!value.is_object()) return refuse(error, "dict_type", "Input should be a valid dictionary", value);
            json map = json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                json item;
                if (!coerce_string(it.value(), item, error)) {
                    error.loc.push_back(it.key());
                    return false;
                }
                map[it.key()] = item;
            }
            return accept(out, std::move(map));
        }
        case field_type::any_object:
            if (!value.is_object()) return refuse(error, "dict_type", "Input should be a valid dictionary", value);
            return accept(out, value);
    }
    // Every enumerator returns above; only a value outside the enumeration gets here, and error is
    // then left as it was.
    return false;
}

// Text types take the string unchanged, so a text_or_null parameter is never null here. Other
// types see it as a JSON string and use the string branch of their converter: "7" becomes the
// integer 7, while list and object types refuse it.
bool coerce_text(const std::string& value, field_type type, json& out, problem& error) {
    if (type == field_type::text || type == field_type::text_or_null) return accept(out, value);
    return coerce(json(value), type, out, error);
}

std::optional<json> validate_body(const model& m, const std::string& body, std::vector<problem>& problems) {
    json parsed;
    if (!body.empty()) {
        try {
            parsed = parse_bounded_json(body);
        } catch (const json::parse_error& e) {
            // The parser counts bytes from 1 and the answer counts from 0. The test for 0 keeps
            // the unsigned subtraction from wrapping round to a huge offset.
            problems.push_back({"json_invalid", json::array({"body", e.byte > 0 ? e.byte - 1 : 0}),
                                "JSON decode error", json::object()});
            return std::nullopt;
        }
    }
    // No body and a JSON null are the same: the required body is missing.
    if (parsed.is_null() && m.optional) parsed = json::object();
    if (parsed.is_null()) {
        problems.push_back({"missing", json::array({"body"}), "Field required", nullptr});
        return std::nullopt;
    }
    // Such a model returns the parsed object untouched; its fields list is not consulted.
    if (m.any_object) {
        if (!parsed.is_object()) {
            problems.push_back({"dict_type", json::array({"body"}), "Input should be a valid dictionary", parsed});
            return std::nullopt;
        }
        return parsed;
    }
    if (!parsed.is_object()) {
        problems.push_back({"model_attributes_type", json::array({"body"}),
                            "Input should be a valid dictionary or object to extract fields from", parsed});
        return std::nullopt;
    }
    json out = json::object();
    // A bad or missing field does not stop the loop, so one answer names all of them. Building out
    // from the declared fields is what drops undeclared ones and gives the result the order of the
    // model.
    for (const auto& f : m.fields) {
        const auto it = parsed.find(f.name);
        if (it == parsed.end()) {
            if (f.default_value) {
                // The default goes in without passing through coerce, so the model must declare it
                // in the type the handler expects.
                out[f.name] = *f.default_value;
                continue;
            }
            if (f.omit_when_absent) continue;
            problems.push_back({"missing", json::array({"body", f.name}), "Field required", parsed});
            continue;
        }
        json value;
        problem error;
        if (!coerce(*it, f.type, value, error)) {
            // Puts the place of the field in front of the relative loc: [2] in a field "tags"
            // becomes ["body", "tags", 2].
            json loc = json::array({"body", f.name});
            for (const auto& part : error.loc) loc.push_back(part);
            error.loc = std::move(loc);
            problems.push_back(std::move(error));
            continue;
        }
        out[f.name] = std::move(value);
    }
    // This also counts problems the caller had already collected. After a bad query parameter even
    // a good body yields nothing, which suits router::execute because it then answers 422 anyway.
    if (!problems.empty()) return std::nullopt;
    return out;
}

json problems_to_json(const std::vector<problem>& problems) {
    json list = json::array();
    for (const auto& p : problems)
        list.push_back(json{{"type", p.type}, {"loc", p.loc}, {"msg", p.msg}, {"input", p.input}});
    return json{{"detail", list}};
}

json schema_of(field_type type) {
    switch (type) {
        case field_type::text: return {{"type", "string"}};
        case field_type::integer: return {{"type", "integer"}};
        case field_type::boolean: return {{"type", "boolean"}};
        case field_type::text_or_null: return {{"anyOf", json::array({{{"type", "string"}}, {{"type", "null"}}})}};
        case field_type::integer_or_null:
            return {{"anyOf", json::array({{{"type", "integer"}}, {{"type", "null"}}})}};
        case field_type::text_list: return {{"type", "array"}, {"items", {{"type", "string"}}}};
        case field_type::text_map: return {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
        case field_type::any_object: return {{"type", "object"}, {"additionalProperties", true}};
    }
    return json::object();
}

// Mirrors the choices of validate_body: any_object is settled first, then a default takes
// precedence over omit_when_absent. A field is listed as required only when it has neither, which
// is the case where validate_body reports it missing.
json schema_of(const model& m) {
    if (m.any_object) return {{"type", "object"}, {"additionalProperties", true}, {"title", m.name}};
    json props = json::object();
    json required = json::array();
    for (const auto& f : m.fields) {
        json s = schema_of(f.type);
        s["title"] = f.name;
        if (f.default_value) s["default"] = *f.default_value;
        else if (!f.omit_when_absent) required.push_back(f.name);
        props[f.name] = std::move(s);
    }
    json schema = {{"type", "object"}, {"title", m.name}, {"properties", props}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

}  // namespace bw::http
