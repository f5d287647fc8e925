// "MD5".
//
//   MD5('abc')      the 16 bytes 90 01 50 98 3C D2 4F B0 D6 96 3F 7D 28 E1 7F 72
//   MD5('abc  ')    another digest: trailing blanks are part of the text
//
// The digest is computed here, by the library's own engine (md5/md5.hpp);
// the function needs no host service.
#include "frame/call.hpp"
#include "md5/functions.hpp"
#include "md5/md5.hpp"

namespace fx {

static_assert(std::is_same_v<decltype(&md5_function), func_impl>);

// Only the low 32 bits of the length reach the engine, whose length is a
// 32-bit count; a host does not pass values of 4 GiB or more.
status md5_function(const arg_list* args, result_buf* result) {
    const char_arg& text = char_argument(*args, 1);
    md5_state state;
    const auto length = static_cast<std::uint32_t>(text.length);
    // A result that holds the whole digest takes it straight from the
    // engine: a copy through the stack costs a short call about 1 %.
    if (result->capacity >= md5_size) {
        md5_oneshot(state, text.data, length, result->data);
        result_close_padded(*result, md5_size);
        return status_ok;
    }
    std::uint8_t digest[md5_size];
    md5_oneshot(state, text.data, length, digest);
    result_put_padded(*result, digest, md5_size);
    return status_ok;
}

}  // namespace fx
