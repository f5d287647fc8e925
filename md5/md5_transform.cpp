// One compression on the record, for the tests; the libraries are built
// without this file.
#include "md5/md5_transform.hpp"

#include "md5/md5_compression.hpp"

namespace fx {

void md5_transform(md5_state& state, const std::uint8_t* block) {
    md5_compression::compress(state.chain[0], state.chain[1], state.chain[2], state.chain[3],
                              block);
}

}  // namespace fx
