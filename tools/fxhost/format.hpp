// Text for people: how fxhost shows numbers, addresses, texts, bytes, dates
// and its labelled lines, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/records.hpp"
#include "host/calls/conversions.hpp"

namespace fxhost {

using standin::printable;

using standin::hex_number;
std::string address(const void* p);  // "null" for null

using standin::quote;
std::string byte_list(const std::uint8_t* p, std::size_t n);  // "0A 00 20"
bool all_zero(const void* p, std::size_t n);

// A fixed-width text field: the text up to its first zero byte, then what
// fills the rest of the field.
std::string fixed_field(const char* field, std::size_t width);
// A terminated text and its length; "null" for null.
std::string text_at(const char* p);

// Seconds since 1970 as a UTC date ("Fri 2026-12-18 12:30:13 UTC").
std::string utc_date(std::uint64_t seconds);

std::string plural(std::size_t n, const char* one, const char* many);  // "1 byte", "2 bytes"

// The report's lines: a heading, a labelled line, a labelled line under a
// numbered item.
void heading(const std::string& title);
void line(const char* label, const std::string& value);
void sub_line(const char* label, const std::string& value);

std::string arg_type_name(std::uint32_t code);    // "character", "numeric", "type 5"
std::string entry_name(const fx::func_entry& e);  // the name up to its first zero byte

}  // namespace fxhost
