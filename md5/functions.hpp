// The function of fxhsum; it is a func_impl.
#pragma once

#include "frame/records.hpp"

namespace fx {

// MD5(text): the 16-byte MD5 digest (RFC 1321) of text, over exactly its
// length; trailing blanks count. Binary result, blank-padded when the result
// has a fixed length. Always status 0.
status md5_function(const arg_list* args, result_buf* result);

}  // namespace fx
