// The names fxinterface gives the types of the records, routines and
// scalars it documents: one table, read by the record tables (field_type),
// by the C forms of the routines (c_type) and by the headings (named_type).
// A type the table does not know fails to compile where it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "frame/records.hpp"

namespace fxinterface {

struct type_names {
    std::string_view doc;  // in a record table: u32, host_context; empty: not there
    std::string_view c;    // in a C form: uint32_t, host_context; empty: not there
    bool named = false;    // a record or routine type, shown under its own name
};

template <class T>
struct type_row {
    using type = T;
    type_names names;
};

// A record or routine type goes by its own name, in the tables and in C.
#define FX_NAMED(T)      \
    type_row<fx::T> {    \
        { #T, #T, true } \
    }

inline constexpr std::tuple type_table{
    FX_NAMED(host_allocator),
    FX_NAMED(host_context),
    FX_NAMED(provider_service),
    FX_NAMED(digest_provider),
    FX_NAMED(digest_ops),
    FX_NAMED(digest_obj),
    FX_NAMED(version_record),
    FX_NAMED(image_info),
    FX_NAMED(module_desc),
    FX_NAMED(version_data),
    FX_NAMED(func_entry),
    FX_NAMED(catalog_record),
    FX_NAMED(char_arg),
    FX_NAMED(arg_slot),
    FX_NAMED(arg_list),
    FX_NAMED(buf_ops),
    FX_NAMED(result_buf),
    FX_NAMED(alloc_fn),
    FX_NAMED(load_fn),
    FX_NAMED(release_fn),
    FX_NAMED(create_fn),
    FX_NAMED(destroy_fn),
    FX_NAMED(update_fn),
    FX_NAMED(final_fn),
    FX_NAMED(grow_fn),
    FX_NAMED(module_dispatch_fn),
    FX_NAMED(matherr_fn),
    FX_NAMED(host_routine),
    type_row<char>{{"char", "char"}},
    type_row<std::byte>{{"byte", {}}},
    type_row<char16_t>{{{}, "uint16_t"}},
    type_row<std::uint8_t>{{"u8", "uint8_t"}},
    type_row<std::uint16_t>{{"u16", "uint16_t"}},
    type_row<std::uint32_t>{{"u32", "uint32_t"}},
    type_row<std::int32_t>{{"i32", "int32_t"}},
    type_row<std::uint64_t>{{"u64", "uint64_t"}},
    type_row<std::int64_t>{{"i64", "int64_t"}},
};

#undef FX_NAMED

// T's row of the table; all empty for a type it does not list.
template <class T>
constexpr type_names names_of() {
    using U = std::remove_cv_t<T>;
    return std::apply(
        [](const auto&... row) {
            type_names found{};
            ((std::is_same_v<typename std::remove_cvref_t<decltype(row)>::type, U>
                  ? void(found = row.names)
                  : void()),
             ...);
            return found;
        },
        type_table);
}

template <class T>
[[maybe_unused]] inline constexpr bool always_false = false;

// The name a record or routine type goes by in the document; empty for any
// other type.
template <class T>
constexpr std::string_view named_type() {
    constexpr type_names n = names_of<T>();
    return n.named ? n.doc : std::string_view{};
}

// The width-and-kind of a field: u32, i64, char[24], address of func_entry...
template <class T>
std::string field_type() {
    using U = std::remove_cv_t<T>;
    constexpr type_names n = names_of<U>();
    if constexpr (std::is_array_v<U>) {
        return field_type<std::remove_extent_t<U>>() + "[" + std::to_string(std::extent_v<U>) + "]";
    } else if constexpr (n.named && std::is_pointer_v<U>) {
        return "routine (" + std::string(n.doc) + ")";
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_void_v<P>)
            return "address";
        else if constexpr (std::is_same_v<P, char>)
            return "address of text";
        else if constexpr (std::is_same_v<P, std::uint8_t>)
            return "address of bytes";
        else if constexpr (!named_type<P>().empty() && !std::is_pointer_v<P>)
            return "address of " + std::string(named_type<P>());
        else
            return "address of " + field_type<P>();
    } else if constexpr (!n.doc.empty()) {
        return std::string(n.doc);
    } else {
        static_assert(always_false<T>, "a field type this document does not know");
    }
}

// A parameter or result in C.
template <class T>
std::string c_type() {
    using U = std::remove_cv_t<T>;
    constexpr type_names n = names_of<U>();
    if constexpr (std::is_const_v<T> && !std::is_pointer_v<T>) {
        return "const " + c_type<U>();
    } else if constexpr (std::is_void_v<U>) {
        return "void";
    } else if constexpr (std::is_pointer_v<U>) {
        const std::string inner = c_type<std::remove_pointer_t<U>>();
        return inner + (inner.back() == '*' ? "*" : " *");
    } else if constexpr (!n.c.empty()) {
        return std::string(n.c);
    } else if constexpr (std::is_class_v<U>) {
        return "void";  // a record seen only by address
    } else {
        static_assert(always_false<T>, "a parameter type this document does not know");
    }
}

// "void *name", "int32_t name".
inline std::string declarator(const std::string& type, std::string_view name) {
    return type + (type.back() == '*' ? "" : " ") + std::string(name);
}

// A routine type's C form, under a name; const is shown where the code has it.
template <class F>
struct signature;
template <class R, class... A>
struct signature<R (*)(A...)> {
    static std::string text(std::string_view name) {
        std::string out = declarator(c_type<R>(), name) + "(";
        bool first = true;
        ((out += (first ? "" : ", ") + c_type<A>(), first = false), ...);
        if constexpr (sizeof...(A) == 0) out += "void";
        return out + ")";
    }
};
template <class R, class... A>
struct signature<R (*)(A..., ...)> {
    static std::string text(std::string_view name) {
        std::string out = declarator(c_type<R>(), name) + "(";
        bool first = true;
        ((out += (first ? "" : ", ") + c_type<A>(), first = false), ...);
        return out + ", ...)";
    }
};

}  // namespace fxinterface
