// The MD5 engines (RFC 1321): the scalar one, and the driver of both.
//
// Freestanding: the engine calls nothing. Every fixed-size copy is a builtin
// with a constant size, so that it becomes plain moves, and the one copy of
// variable length, the tail, is a loop of 8-byte moves.
//
// Speed comes from keeping A, B, C and D in registers from the first block to
// the last: the compression function is an always-inline routine on four
// register values (md5_compression.hpp). Bulk input runs at the step chain's
// own pace; a short message costs one compression and a few stores.
#include "md5/md5.hpp"

#include <cstdint>

#include "frame/bytes.hpp"
#include "md5/engine_choice.hpp"
#include "md5/md5_avx512.hpp"
#include "md5/md5_compression.hpp"

namespace fx {
namespace {

using md5_compression::compress;
using md5_compression::initial_chain;
using md5_compression::load_le;
using md5_compression::store_le;

// The n (0 to 7) bytes at p as the low bytes of a little-endian word, read
// without touching a byte past them: two overlapping loads (of 4 bytes, or
// of 2) cover any n, and a byte read twice lands in the same place both
// times.
[[gnu::always_inline]] inline std::uint64_t load_le_partial(const std::uint8_t* p,
                                                            std::uint32_t n) {
    if (n >= 4)
        return load_le<std::uint32_t>(p) | std::uint64_t{load_le<std::uint32_t>(p + n - 4)}
                                               << (8 * (n - 4));
    if (n >= 2)
        return load_le<std::uint16_t>(p) | std::uint64_t{load_le<std::uint16_t>(p + n - 2)}
                                               << (8 * (n - 2));
    return n == 0 ? 0 : p[0];
}

// Fills the block with the r (0 to 63) bytes of the tail, the 0x80 that ends
// the message and zeros, in eight 8-byte stores. The compression reads the
// block back at once as 4-byte words; a load that spans several smaller
// stores (what a byte copy of the tail leaves) cannot take its value from
// them and waits for them to reach the cache, tens of cycles on a call
// that is one compression long. A load inside one store is forwarded.
[[gnu::always_inline]] inline void put_tail(std::uint8_t* block, const std::uint8_t* tail,
                                            std::uint32_t r) {
    const std::uint32_t whole = r / 8, rest = r % 8;
    std::uint32_t k = 0;
    for (; k < whole; ++k) {
        store_le<std::uint64_t>(block + 8 * k, load_le<std::uint64_t>(tail + 8 * k));
        // Keeps the loop a loop of moves rather than a call of memcpy.
        asm("" : "+r"(k));
    }
    store_le<std::uint64_t>(
        block + 8 * k, load_le_partial(tail + 8 * k, rest) | std::uint64_t{0x80} << (8 * rest));
    for (++k; k < 8; ++k) {
        store_le<std::uint64_t>(block + 8 * k, 0);
        asm("" : "+r"(k));
    }
}

// The count, fixed before any data is taken: length × 8 as 64 bits, kept in
// a register for the last block. Every field of the record is written
// before it is read, so it is not cleared first.
[[gnu::always_inline]] inline std::uint64_t start_count(md5_state& state, std::uint32_t length) {
    const std::uint64_t bits = std::uint64_t{length} << 3;
    state.count_lo = static_cast<std::uint32_t>(bits);
    state.count_hi = static_cast<std::uint32_t>(bits >> 32);
    return bits;
}

// Each engine takes the whole message into the chain: the full blocks where
// they lie, then the tail, which alone needs the record's block (and the
// wipe that follows). A tail of 56 bytes or more leaves no room for the
// count: it is compressed with its 0x80 and zeros, and a block of 56 zeros
// and the count follows.

// The scalar engine keeps the chain in registers from the first block to
// the last; the final blocks have their own inline copy of the steps rather
// than a call that would store the chain and load it again.
struct scalar_engine {
    [[gnu::always_inline]] static void take_message(std::uint32_t& a, std::uint32_t& b,
                                                    std::uint32_t& c, std::uint32_t& d,
                                                    md5_state& state, const std::uint8_t* data,
                                                    std::uint32_t length, std::uint64_t bits) {
        std::uint32_t left = length;
        while (left >= 64) {
            compress(a, b, c, d, data);
            data += 64;
            left -= 64;
        }
        put_tail(state.block, data, left);
        for (bool count_block_follows = left >= 56;; count_block_follows = false) {
            if (!count_block_follows) store_le<std::uint64_t>(state.block + 56, bits);
            compress(a, b, c, d, state.block);
            if (!count_block_follows) break;
            __builtin_memset(state.block, 0, 56);
        }
    }
};

// The AVX-512 engine takes the chain in and gives it back through memory at
// every call, so one call takes the full blocks and then one more block
// elsewhere: the tail is put in place first, so that one pass takes the full
// blocks and the tail's block, and the chain goes through memory once.
struct avx512_engine {
    [[gnu::always_inline]] static void take_message(std::uint32_t& a, std::uint32_t& b,
                                                    std::uint32_t& c, std::uint32_t& d,
                                                    md5_state& state, const std::uint8_t* data,
                                                    std::uint32_t length, std::uint64_t bits) {
        const std::uint32_t whole = length / 64, left = length % 64;
        put_tail(state.block, data + std::size_t{whole} * 64, left);
        const bool count_block_follows = left >= 56;
        if (!count_block_follows) store_le<std::uint64_t>(state.block + 56, bits);
        compress_blocks_then(a, b, c, d, data, whole, state.block);
        if (count_block_follows) {
            __builtin_memset(state.block, 0, 56);
            store_le<std::uint64_t>(state.block + 56, bits);
            compress_blocks_then(a, b, c, d, nullptr, 0, state.block);
        }
    }

    // The n (0 or more) blocks at `blocks`, then the one at `last`.
    [[gnu::always_inline]] static void compress_blocks_then(std::uint32_t& a, std::uint32_t& b,
                                                            std::uint32_t& c, std::uint32_t& d,
                                                            const std::uint8_t* blocks,
                                                            std::uint32_t n,
                                                            const std::uint8_t* last) {
        std::uint32_t chain[4] = {a, b, c, d};
        md5_blocks_avx512(chain, blocks, n, last);
        a = chain[0];
        b = chain[1];
        c = chain[2];
        d = chain[3];
    }
};

// The chain into the record and the digest, and the tail out of the block.
[[gnu::always_inline]] inline void finish(md5_state& state, std::uint32_t a, std::uint32_t b,
                                          std::uint32_t c, std::uint32_t d,
                                          std::uint8_t digest[md5_size]) {
    state.chain[0] = a;
    state.chain[1] = b;
    state.chain[2] = c;
    state.chain[3] = d;
    // From the registers: the digest may lie anywhere, and a store through
    // it would otherwise make the chain be read back from the record.
    store_le<std::uint32_t>(digest, a);
    store_le<std::uint32_t>(digest + 4, b);
    store_le<std::uint32_t>(digest + 8, c);
    store_le<std::uint32_t>(digest + 12, d);
    // The block held the message's tail.
    wipe_bytes(state.block, sizeof state.block);
}

// The whole digest with one engine; both leave the same record behind.
template <class Engine>
[[gnu::always_inline]] inline void run(md5_state& state, const std::uint8_t* data,
                                       std::uint32_t length, std::uint8_t digest[md5_size]) {
    const std::uint64_t bits = start_count(state, length);
    std::uint32_t a = initial_chain[0], b = initial_chain[1], c = initial_chain[2],
                  d = initial_chain[3];
    Engine::take_message(a, b, c, d, state, data, length, bits);
    finish(state, a, b, c, d, digest);
}

}  // namespace

void md5_run(md5_state& state, const std::uint8_t* data, std::uint32_t length,
             std::uint8_t digest[md5_size]) {
    run<scalar_engine>(state, data, length, digest);
}

void md5_run_avx512(md5_state& state, const std::uint8_t* data, std::uint32_t length,
                    std::uint8_t digest[md5_size]) {
    run<avx512_engine>(state, data, length, digest);
}

void md5_oneshot(md5_state& state, const std::uint8_t* data, std::uint32_t length,
                 std::uint8_t digest[md5_size]) {
    if (md5_bound_engine() == md5_engine::avx512vl)
        md5_run_avx512(state, data, length, digest);
    else
        md5_run(state, data, length, digest);
}

}  // namespace fx
