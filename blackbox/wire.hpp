// How fxhost check's parent and the child that holds a library talk: frames
// on two pipes, cases one way and observations the other. A frame is
//   u32 payload length | u8 kind | u32 case number | payload
// little-endian, the payload the fields of one case or observation in a
// fixed order, each number of a fixed width and each list or text led by
// its length. The parent reads what the child sends as an observation, never
// as a verdict, and strictly: a frame too long, of a kind not sent, for a
// case not asked for, with a field past its payload's end or bytes left over
// is a named failure, and so is the pipe closing before the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "blackbox/executor.hpp"

namespace blackbox::wire {

enum class frame_kind : std::uint8_t {
    call = 1,      // parent to child: a case
    observed = 2,  // child to parent: what that case gave
    breach = 3,    // child to parent: the library made system call N (u64)
    past_cap = 4,  // child to parent: the allocator's cap (u64 bytes) was passed
};

inline constexpr std::size_t header_size = 9;
// A snapshot of a library's image is the largest thing sent: the loader
// refuses files past 64 MiB.
inline constexpr std::uint32_t longest_payload = 80u << 20;

struct frame {
    frame_kind kind = frame_kind::call;
    std::uint32_t id = 0;
    bytes payload;
};

// What is wrong with bytes that should be a frame or a field.
struct wire_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bytes encode_frame(frame_kind kind, std::uint32_t id, std::span<const std::uint8_t> payload);

bytes encode_case(const call_case& c);
bytes encode_observation(const observation& o);
// Throw wire_error naming the field that does not fit.
call_case decode_case(std::span<const std::uint8_t> payload);
observation decode_observation(std::span<const std::uint8_t> payload);
std::uint64_t decode_number(std::span<const std::uint8_t> payload);

// Frames out of a byte stream, as the bytes come: each byte looked at once.
class frame_reader {
public:
    // Throws wire_error on a header that cannot begin a frame.
    void take(std::span<const std::uint8_t> more);
    // The next whole frame, if one has come.
    std::optional<frame> next();
    // Bytes of a frame begun and not finished.
    bool partial() const { return !pending_.empty() || have_header_; }

private:
    bytes pending_;
    std::vector<frame> ready_;
    std::size_t first_ready_ = 0;
    bool have_header_ = false;
    frame current_;
    std::uint32_t wanted_ = 0;
};

}  // namespace blackbox::wire
