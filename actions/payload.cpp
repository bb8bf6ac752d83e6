#include "actions/payload.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace git_client {

using Json = nlohmann::ordered_json;

namespace {

// A field that holds the exact bytes of a file path. Written as a JSON string when the bytes
// are valid UTF-8, else as {"hex": "<lowercase hex of the bytes>"}.
struct PathField {
    std::string& bytes;
};

// The fields of each variant, in the order they are written.
template<typename F> void for_each_field(SetDiffLayout& v, F&& f)
{
    f("layout", v.layout);
}
template<typename F> void for_each_field(SetShowWhitespace& v, F&& f)
{
    f("on", v.on);
}
template<typename F> void for_each_field(SetSyntaxHighlight& v, F&& f)
{
    f("on", v.on);
}
template<typename F> void for_each_field(SetWrapLines& v, F&& f)
{
    f("on", v.on);
}

template<typename F> void for_each_field(ShowChanges&, F&&) {}
template<typename F> void for_each_field(ShowHistory&, F&&) {}
template<typename F> void for_each_field(ShowBranches&, F&&) {}
template<typename F> void for_each_field(OpenChange& v, F&& f)
{
    f("area", v.area);
    f("path", PathField{v.path});
}
template<typename F> void for_each_field(OpenCommit& v, F&& f)
{
    f("id", v.id);
}
template<typename F> void for_each_field(StageAll&, F&&) {}
template<typename F> void for_each_field(UnstageAll&, F&&) {}
template<typename F> void for_each_field(StageFile& v, F&& f)
{
    f("path", PathField{v.path});
}
template<typename F> void for_each_field(UnstageFile& v, F&& f)
{
    f("path", PathField{v.path});
}
template<typename F> void for_each_field(DiscardFile& v, F&& f)
{
    f("path", PathField{v.path});
}
template<typename F> void for_each_field(Commit& v, F&& f)
{
    f("message", v.message);
}
template<typename F> void for_each_field(CreateBranch& v, F&& f)
{
    f("name", v.name);
}
template<typename F> void for_each_field(CheckoutBranch& v, F&& f)
{
    f("name", v.name);
}
template<typename F> void for_each_field(DeleteBranch& v, F&& f)
{
    f("name", v.name);
}
template<typename F> void for_each_field(SaveStash& v, F&& f)
{
    f("message", v.message);
}
template<typename F> void for_each_field(ApplyStash& v, F&& f)
{
    f("index", v.index);
}
template<typename F> void for_each_field(Fetch& v, F&& f)
{
    f("remote", v.remote);
}
template<typename F> void for_each_field(Pull& v, F&& f)
{
    f("remote", v.remote);
}
template<typename F> void for_each_field(Push& v, F&& f)
{
    f("remote", v.remote);
}

// Variants without fields are empty structs.
template<typename T> constexpr bool has_fields()
{
    return !std::is_empty_v<T>;
}

template<typename Variant> struct VariantNames;

template<> struct VariantNames<GitClientAction> {
    static std::string_view name(size_t index)
    {
        static constexpr std::array<std::string_view, std::variant_size_v<GitClientAction>> names =
            {"SetDiffLayout", "SetShowWhitespace", "SetSyntaxHighlight", "SetWrapLines"};
        return names[index];
    }
};

template<> struct VariantNames<GitClientOperation> {
    static std::string_view name(size_t index) { return operation_name_at(index); }
};

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

Json field_json(PathField path)
{
    if (is_valid_utf8(path.bytes))
        return Json(path.bytes);
    return Json::object({{"hex", hex_bytes(path.bytes)}});
}

template<typename T> Json field_json(T const& member)
{
    return Json(member);
}

template<typename Variant> Json to_json(Variant const& value)
{
    auto name = std::string(VariantNames<Variant>::name(value.index()));
    return std::visit(
        [&](auto alternative) -> Json {
            if constexpr (!has_fields<decltype(alternative)>()) {
                return Json(name);
            } else {
                Json fields = Json::object();
                for_each_field(alternative, [&](char const* field, auto&& member) {
                    fields[field] = field_json(member);
                });
                Json object = Json::object();
                object[name] = std::move(fields);
                return object;
            }
        },
        value);
}

// Reads one field of a variant into `member`; returns the error text, or empty on success.
std::string read_field(Json const& fields, std::string_view variant, char const* field,
                       std::string& member)
{
    auto it = fields.find(field);
    if (it == fields.end())
        return "missing field " + quoted(field) + " in " + quoted(variant);
    if (!it->is_string())
        return "field " + quoted(field) + " of " + quoted(variant) + " must be a string";
    member = it->get<std::string>();
    return {};
}

std::string read_field(Json const& fields, std::string_view variant, char const* field,
                       bool& member)
{
    auto it = fields.find(field);
    if (it == fields.end())
        return "missing field " + quoted(field) + " in " + quoted(variant);
    if (!it->is_boolean())
        return "field " + quoted(field) + " of " + quoted(variant) + " must be a boolean";
    member = it->get<bool>();
    return {};
}

std::string read_field(Json const& fields, std::string_view variant, char const* field,
                       uint64_t& member)
{
    auto it = fields.find(field);
    if (it == fields.end())
        return "missing field " + quoted(field) + " in " + quoted(variant);
    if (!it->is_number_unsigned())
        return "field " + quoted(field) + " of " + quoted(variant) + " must be an unsigned integer";
    member = it->get<uint64_t>();
    return {};
}

std::string read_field(Json const& fields, std::string_view variant, char const* field,
                       PathField member)
{
    auto it = fields.find(field);
    if (it == fields.end())
        return "missing field " + quoted(field) + " in " + quoted(variant);
    if (it->is_string()) {
        member.bytes = it->get<std::string>();
        return {};
    }
    auto bad = [&] {
        return "field " + quoted(field) + " of " + quoted(variant) +
               " must be a string or an object with one member \"hex\"";
    };
    if (!it->is_object() || it->size() != 1 || !it->contains("hex") || !(*it)["hex"].is_string())
        return bad();
    auto bytes = parse_hex_bytes((*it)["hex"].get<std::string>());
    if (!bytes)
        return "member \"hex\" of field " + quoted(field) + " of " + quoted(variant) +
               " must be lowercase hexadecimal, two digits per byte";
    member.bytes = std::move(*bytes);
    return {};
}

// Builds alternative `Index` from its fields (null for a variant given by name alone).
template<typename Variant, size_t Index>
Result<Variant> build_alternative(std::string_view name, Json const* fields)
{
    using T = std::variant_alternative_t<Index, Variant>;
    T value{};
    if constexpr (!has_fields<T>()) {
        if (fields)
            return Error("variant " + quoted(name) + " takes no fields; write it as the string " +
                         quoted(name));
        return Variant(std::in_place_index<Index>, std::move(value));
    } else {
        if (!fields)
            return Error("variant " + quoted(name) + " needs its fields");
        if (!fields->is_object())
            return Error("the fields of " + quoted(name) + " must be a JSON object");
        std::string problem;
        for_each_field(value, [&](char const* field, auto&& member) {
            if (problem.empty())
                problem = read_field(*fields, name, field, member);
        });
        if (!problem.empty())
            return Error(problem);
        return Variant(std::in_place_index<Index>, std::move(value));
    }
}

template<typename Variant, size_t... Indexes>
Result<Variant> build_by_name(std::string_view name, Json const* fields,
                              std::index_sequence<Indexes...>)
{
    using Builder = Result<Variant> (*)(std::string_view, Json const*);
    static constexpr std::array<Builder, sizeof...(Indexes)> builders = {
        &build_alternative<Variant, Indexes>...};
    for (size_t i = 0; i < builders.size(); ++i) {
        if (VariantNames<Variant>::name(i) == name)
            return builders[i](name, fields);
    }
    return Error("unknown variant " + quoted(name));
}

Result<Json> parse(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (Json::exception const& error) {
        return Error(error.what());
    }
}

template<typename Variant> Result<Variant> decode(std::string_view text)
{
    auto json = TRY(parse(text));
    auto indexes = std::make_index_sequence<std::variant_size_v<Variant>>();
    if (json.is_string())
        return build_by_name<Variant>(json.template get<std::string>(), nullptr, indexes);
    if (!json.is_object())
        return Error("expected a variant name or an object with one member");
    if (json.size() != 1)
        return Error("expected an object with exactly one member, found " +
                     std::to_string(json.size()));
    auto member = json.begin();
    return build_by_name<Variant>(member.key(), &member.value(), indexes);
}

} // namespace

zarn_actions::EncodedAction encode_action(GitClientAction const& action)
{
    auto text = to_json(action).dump(-1, ' ', false, Json::error_handler_t::replace);
    return {std::string(action_kind), std::move(text)};
}

Result<zarn_actions::EncodedAction> encode_operation(GitClientOperation const& operation)
{
    try {
        auto text = to_json(operation).dump(-1, ' ', false, Json::error_handler_t::strict);
        return zarn_actions::EncodedAction{std::string(operation_kind), std::move(text)};
    } catch (Json::exception const& error) {
        return Error(error.what());
    }
}

Result<GitClientAction> decode_action(std::string_view json)
{
    return decode<GitClientAction>(json);
}

Result<GitClientOperation> decode_operation(std::string_view json)
{
    return decode<GitClientOperation>(json);
}

std::string action_context_label(std::string_view json)
{
    auto parsed = parse(json);
    if (parsed.is_error())
        return "Update";
    auto const& value = parsed.value();
    if (value.is_string())
        return zarn_actions::humanize_identifier(value.get<std::string>());
    if (value.is_object() && value.size() == 1)
        return zarn_actions::humanize_identifier(value.begin().key());
    return "Update";
}

} // namespace git_client
