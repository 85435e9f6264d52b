#pragma once
// Declared request models: one description gives the validator and the schema.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw::http {

using json = nlohmann::ordered_json;

enum class field_type {
    text,
    integer,
    boolean,
    text_or_null,
    integer_or_null,
    text_list,
    text_map,
    any_object,
};

struct field {
    std::string name;
    field_type type;
    std::optional<json> default_value;  // absent: the field is required
    bool omit_when_absent = false;       // not sent, no default: left out, not required
};

struct model {
    std::string name;
    std::vector<field> fields;
    bool any_object = false;  // the whole body is any JSON object
    bool optional = false;    // no body (or null) reads as {}
};

/// One problem, in the framework's 422 form: type, loc, msg, input.
struct problem {
    std::string type;
    json loc;
    std::string msg;
    json input;
};

/// Converts `value` to `type` as the validator accepts it; false with
/// `error` filled when it does not fit.
bool coerce(const json& value, field_type type, json& out, problem& error);
/// Converts text from a path or query string (integers parse, texts pass).
bool coerce_text(const std::string& value, field_type type, json& out, problem& error);

/// Validates a JSON body against `m`: returns the object with every declared
/// field (defaults filled, undeclared fields dropped) or fills `problems`.
std::optional<json> validate_body(const model& m, const std::string& body, std::vector<problem>& problems);

/// {"detail": [problem, ...]}
json problems_to_json(const std::vector<problem>& problems);
/// JSON Schema of a field type and of a model (OpenAPI).
json schema_of(field_type type);
json schema_of(const model& m);

}  // namespace bw::http
