/*
 * Generates the OpenAPI 3.1 document from the rows of the route table. Each listed route becomes
 * one operation under its path, put together from its parameters, body model, responses and access
 * rule. Body schemas are gathered by model name and referred to by $ref, and the shared validation
 * error schemas and key headers are added after the loop.
 */
#include "server/http/openapi.h"

#include "server/common/text.h"

#include <cctype>

namespace bw::http {

namespace {

// Each character that is not a letter or digit becomes an underscore and the method follows
// directly: "List rooms" with GET gives list_roomsget. Operation ids must be unique in OpenAPI, so
// routes with the same method need different summaries.
std::string operation_id(const route& r) {
    std::string id;
    for (char c : text::to_lower(r.summary.empty() ? r.path : r.summary))
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id + text::to_lower(r.method);
}

// The scheme names must match the keys under securitySchemes in build_openapi. An open route
// yields null, and its operation then carries no security entry.
json security_of(access rule) {
    if (rule == access::admin_key) return json::array({{{"AdminKey", json::array()}}});
    if (rule == access::session) return json::array({{{"StaffSession", json::array()}}});
    return nullptr;
}

json parameters_of(const route& r) {
    json params = json::array();
    for (const auto& p : r.path_params)
        params.push_back({{"name", p.name}, {"in", "path"}, {"required", true}, {"schema", schema_of(p.type)}});
    for (const auto& p : r.query) {
        json schema = schema_of(p.type);
        if (p.default_value) schema["default"] = *p.default_value;
        // A query parameter is required exactly when it has no default, the same rule by which
        // bind_parameters reports it missing.
        params.push_back({{"name", p.name}, {"in", "query"}, {"required", !p.default_value}, {"schema", schema}});
    }
    return params;
}

json responses_of(const route& r) {
    json responses = json::object();
    json ok = {{"description", "Successful Response"}};
    if (r.status != 204)
        ok["content"] = r.html ? json{{"text/html", {{"schema", {{"type", "string"}}}}}}
                               : json{{"application/json", {{"schema", json::object()}}}};
    responses[std::to_string(r.status)] = ok;
    // Routes that take no input have nothing to validate, so 422 is listed only for those with a
    // body model or parameters.
    if (r.body || !r.path_params.empty() || !r.query.empty())
        responses["422"] = {{"description", "Validation Error"},
                            {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
    return responses;
}

}  // namespace

json build_openapi(const route_table& table, const std::string& title, const std::string& version) {
    json paths = json::object();
    json schemas = json::object();
    for (const auto& r : table.routes()) {
        if (!r.in_schema) continue;
        const std::string method = text::to_lower(r.method);
        json op = {{"tags", json::array({r.tag.empty() ? "server" : r.tag})},
                   {"summary", r.summary},
                   {"operationId", operation_id(r)}};
        if (auto params = parameters_of(r); !params.empty()) op["parameters"] = params;
        if (r.body) {
            // Routes sharing a model write the same entry again. Two different models with one
            // name would overwrite each other, so model names must be unique.
            schemas[r.body->name] = schema_of(*r.body);
            op["requestBody"] = {{"required", !r.body->optional},
                                 {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/" + r.body->name}}}}}}}};
        }
        op["responses"] = responses_of(r);
        if (auto security = security_of(r.rule); !security.is_null()) op["security"] = security;
        // Indexing creates the path entry on first use, so GET and POST on one path end up side by
        // side in it.
        paths[r.path][method] = op;
    }
    // A loc mixes names with numbers, as in ["body", "tags", 2], hence both types.
    json loc_item = {{"anyOf", json::array({json{{"type", "string"}}, json{{"type", "integer"}}})}};
    json validation_props = json::object();
    validation_props["loc"] = {{"type", "array"}, {"items", loc_item}};
    validation_props["msg"] = {{"type", "string"}};
    validation_props["type"] = {{"type", "string"}};
    schemas["ValidationError"] = {{"type", "object"},
                                  {"required", json::array({"loc", "msg", "type"})},
                                  {"properties", validation_props}};
    json detail = {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/ValidationError"}}}};
    schemas["HTTPValidationError"] = {{"type", "object"}, {"properties", {{"detail", detail}}}};
    return {{"openapi", "3.1.0"},
            {"info", {{"title", title}, {"version", version}}},
            {"paths", paths},
            {"components",
             {{"schemas", schemas},
              {"securitySchemes",
               {{"AdminKey", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-BW-Key"}}},
                {"StaffSession", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-BW-Session"}}}}}}}};
}

}  // namespace bw::http
