/*
 * Turns settings actions and repository operations into the one-member JSON form that payload.h
 * describes, and reads them back. Each variant's fields come from fields_of: the table below, or
 * the operation's own fields(). for_each_field walks that list in order both when writing
 * (to_json) and when reading (build_alternative), so one list fixes the field order and which
 * members are read. Variant names come from VariantNames by index, and decoding finds an
 * alternative by comparing those names in turn. Path members are handed over as PathField, so they
 * can take the hex form when their bytes are not UTF-8.
 */
#include "actions/payload.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace git_client {

using Json = nlohmann::ordered_json;

namespace {

// A field that holds the exact bytes of a file path. Written as a JSON string when the bytes
// are valid UTF-8, else as {"hex": "<lowercase hex of the bytes>"}.
struct PathField {
    // Refers to the variant's own member, so reading a path writes straight into the value being
    // built.
    std::string& bytes;
};

// The fields of each variant, in the order they are written; a variant not listed has none.
template<typename V> constexpr auto fields_of = std::tuple<>{};
// The settings actions list their fields here, one each; a member left off this table would be
// neither written nor read.
template<>
constexpr auto fields_of<SetDiffLayout> = std::tuple{field("layout", &SetDiffLayout::layout)};
template<>
constexpr auto fields_of<SetShowWhitespace> = std::tuple{field("on", &SetShowWhitespace::on)};
template<>
constexpr auto fields_of<SetSyntaxHighlight> = std::tuple{field("on", &SetSyntaxHighlight::on)};
template<> constexpr auto fields_of<SetWrapLines> = std::tuple{field("on", &SetWrapLines::on)};
// An operation lists its own fields.
template<typename V>
requires requires
{
    V::fields();
}
// Used instead of the table for any type with a static fields(), which returns the same kind of
// tuple of field and path_field entries.
constexpr auto fields_of<V> = V::fields();

template<typename V, typename T, typename F> void visit_field(V& v, Field<V, T> const& field, F& f)
{
    f(field.name, v.*field.member);
}
template<typename V, typename F> void visit_field(V& v, PathMember<V> const& field, F& f)
{
    f(field.name, PathField{v.*field.member});
}

// Calls f(name, member) for each field of `v` in order; a path's member comes as a PathField.
template<typename V, typename F> void for_each_field(V& v, F&& f)
{
    // A variant with members that fields_of does not list would be written without them.
    static_assert(std::is_empty_v<V> || std::tuple_size_v<std::decay_t<decltype(fields_of<V>)>> > 0,
                  "list the variant's fields in fields_of");
    // Expands the tuple at compile time into one visit_field call per entry, left to right, so the
    // JSON members come out in tuple order.
    std::apply([&](auto const&... fields) { (visit_field(v, fields, f), ...); }, fields_of<V>);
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
        // Index i names alternative i of GitClientAction, so this list must follow the variant's
        // order; to_json and build_by_name both index it.
        static constexpr std::array<std::string_view, std::variant_size_v<GitClientAction>> names =
            {"SetDiffLayout", "SetShowWhitespace", "SetSyntaxHighlight", "SetWrapLines"};
        return names[index];
    }
};

template<> struct VariantNames<GitClientOperation> {
    // Operations take their names from their traits at the same index, so adding an operation
    // needs no list here.
    static std::string_view name(size_t index) { return operation_traits_at(index).name; }
};

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

Json field_json(PathField path)
{
    // The bytes "ab" are written as the string "ab"; the single byte "\xc3" fails the check and
    // becomes {"hex":"c3"}.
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
            // The lambda takes a copy, so decltype is the plain alternative type. A fieldless
            // variant becomes just its name, for example "ShowChanges".
            if constexpr (!has_fields<decltype(alternative)>()) {
                return Json(name);
            } else {
                Json fields = Json::object();
                // The copy lets for_each_field take a non-const reference, which reading needs,
                // while the source value stays const.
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

// The JSON type a field of type T is written as, and its name in errors.
template<typename T> bool has_json_type(Json const& value)
{
    // For uint64_t only non-negative integers pass, because the JSON reader stores -1 as a signed
    // number and 1.5 as a float.
    if constexpr (std::is_same_v<T, std::string>)
        return value.is_string();
    else if constexpr (std::is_same_v<T, bool>)
        return value.is_boolean();
    else {
        static_assert(std::is_same_v<T, uint64_t>, "a field type without a JSON form");
        return value.is_number_unsigned();
    }
}
template<typename T> constexpr char const* json_type_name()
{
    if constexpr (std::is_same_v<T, std::string>)
        return "a string";
    else if constexpr (std::is_same_v<T, bool>)
        return "a boolean";
    else
        return "an unsigned integer";
}

// One field of a variant, or why it cannot be read.
template<typename T>
Result<T> read_field(Json const& fields, std::string_view variant, char const* field)
{
    // Only listed fields are looked up, so extra members in the fields object are ignored rather
    // than refused.
    auto it = fields.find(field);
    if (it == fields.end())
        return Error("missing field " + quoted(field) + " in " + quoted(variant));
    if (!has_json_type<T>(*it))
        return Error("field " + quoted(field) + " of " + quoted(variant) + " must be " +
                     json_type_name<T>());
    return it->template get<T>();
}

// A path field's exact bytes: a JSON string, or {"hex": "..."} for bytes that are not UTF-8.
Result<std::string> read_path_field(Json const& fields, std::string_view variant, char const* field)
{
    auto it = fields.find(field);
    if (it == fields.end())
        return Error("missing field " + quoted(field) + " in " + quoted(variant));
    // A JSON string is taken byte for byte as the path.
    if (it->is_string())
        return it->get<std::string>();
    // The hex object must have exactly one member: {"hex":"c3","x":1} is refused here.
    if (!it->is_object() || it->size() != 1 || !it->contains("hex") || !(*it)["hex"].is_string())
        return Error("field " + quoted(field) + " of " + quoted(variant) +
                     " must be a string or an object with one member \"hex\"");
    // An empty result means the digits were not lowercase hex in pairs, so "C3" and "c" both fail.
    auto bytes = parse_hex_bytes((*it)["hex"].get<std::string>());
    if (!bytes)
        return Error("member \"hex\" of field " + quoted(field) + " of " + quoted(variant) +
                     " must be lowercase hexadecimal, two digits per byte");
    return std::move(*bytes);
}

// Builds alternative `Index` from its fields (null for a variant given by name alone).
template<typename Variant, size_t Index>
Result<Variant> build_alternative(std::string_view name, Json const* fields)
{
    using T = std::variant_alternative_t<Index, Variant>;
    // Value-initialised, then filled one field at a time; a fieldless variant is built from this
    // default as it stands.
    T value{};
    // A fieldless variant must come as a bare string: "ShowChanges" builds it, but
    // {"ShowChanges":{}} is refused here.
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
        // Only the first failure is kept and later fields are skipped, so the error names the
        // first bad field in fields_of order.
        std::optional<Error> problem;
        for_each_field(value, [&](char const* field, auto&& member) {
            if (problem)
                return;
            using Member = std::decay_t<decltype(member)>;
            // Path members arrive wrapped in PathField and take the string-or-hex reading; every
            // other member is read by its own C++ type.
            if constexpr (std::is_same_v<Member, PathField>) {
                auto read = read_path_field(*fields, name, field);
                if (read.is_error())
                    problem = read.release_error();
                else
                    member.bytes = read.release_value();
            } else {
                auto read = read_field<Member>(*fields, name, field);
                if (read.is_error())
                    problem = read.release_error();
                else
                    member = read.release_value();
            }
        });
        if (problem)
            return *problem;
        return Variant(std::in_place_index<Index>, std::move(value));
    }
}

template<typename Variant, size_t... Indexes>
Result<Variant> build_by_name(std::string_view name, Json const* fields,
                              std::index_sequence<Indexes...>)
{
    using Builder = Result<Variant> (*)(std::string_view, Json const*);
    // One builder per alternative, made at compile time, so a name known only at run time can pick
    // a compile-time index.
    static constexpr std::array<Builder, sizeof...(Indexes)> builders = {
        &build_alternative<Variant, Indexes>...};
    // Linear search over the names; "SetWrapLines", for example, matches index 3 of the action
    // names and builds that alternative.
    for (size_t i = 0; i < builders.size(); ++i) {
        if (VariantNames<Variant>::name(i) == name)
            return builders[i](name, fields);
    }
    return Error("unknown variant " + quoted(name));
}

Result<Json> parse(std::string_view text)
{
    try {
        // The reader's exceptions come back as an Error carrying its message instead of escaping.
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
    // Arrays, numbers, booleans and null end here.
    if (!json.is_object())
        return Error("expected a variant name or an object with one member");
    if (json.size() != 1)
        return Error("expected an object with exactly one member, found " +
                     std::to_string(json.size()));
    auto member = json.begin();
    // {"StageFile":{"path":"a.txt"}} gives the name "StageFile" and the fields {"path":"a.txt"}.
    return build_by_name<Variant>(member.key(), &member.value(), indexes);
}

} // namespace

zarn_actions::EncodedAction encode_action(GitClientAction const& action)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so this
    // cannot fail; -1 gives compact text.
    auto text = to_json(action).dump(-1, ' ', false, Json::error_handler_t::replace);
    return {std::string(action_kind), std::move(text)};
}

Result<zarn_actions::EncodedAction> encode_operation(GitClientOperation const& operation)
{
    try {
        // The strict handler throws on invalid UTF-8 in a text field, which is caught below. Paths
        // never trip it, because field_json writes their non-UTF-8 bytes as hex.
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
    // A bare name such as "ShowChanges" is turned into words in the same way as an object's single
    // key.
    if (value.is_string())
        return zarn_actions::humanize_identifier(value.get<std::string>());
    if (value.is_object() && value.size() == 1)
        return zarn_actions::humanize_identifier(value.begin().key());
    // Also reached for empty objects, objects with several members, arrays and scalars.
    return "Update";
}

} // namespace git_client
