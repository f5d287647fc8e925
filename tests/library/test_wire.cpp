// The frames between fxhost check's parent and the child that holds a
// library (blackbox/wire.hpp): what the parent reads is an observation,
// parsed strictly, so every malformed, cut or oversized frame is a named
// error and never a crash or a value made up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blackbox/wire.hpp"

namespace {

namespace wire = blackbox::wire;
using blackbox::bytes;

blackbox::call_case full_case() {
    blackbox::call_case c;
    c.what = blackbox::action::function;
    c.slot = 3;
    c.args = {blackbox::known::chars("abc"),
              blackbox::known::number(2.5),
              {.how = blackbox::known::arg::kind::raw, .bytes = "xy", .length = -7}};
    c.count = 2;
    c.result = {.capacity = -5,
                .length = 7,
                .growable = false,
                .reserved = 9,
                .fill = 0x20,
                .fail_grow = true,
                .look = 64};
    c.faults = standin::ext_fault("final").with_status(0xFFFFFFFE).on_load_number(2);
    c.way = blackbox::call_way::poisoned;
    c.stack_step = 15;
    c.poison_stack = 0xA5;
    c.numbers = {1, -2, 3, INT64_MIN, 5, 6, 7, INT64_MAX};
    c.threads = {{{blackbox::known::chars("t")}}, {}};
    c.text = "/a/path";
    return c;
}

blackbox::observation full_observation() {
    blackbox::observation o;
    o.why = "why";
    o.status = 0x80000001;
    o.length = -1;
    o.reserved = 1024;
    o.data_null = true;
    o.data = {1, 2, 3};
    o.grows = {{1024, 1, true}};
    o.ext.loads = 3;
    o.ext.departures = 0x401;
    o.messages = {{.format = "%1zDigest update failed: %d",
                   .has_value = true,
                   .value = 7,
                   .hidden_group = 39,
                   .hidden_slot = 89}};
    o.service_calls = {{.group = 39, .slot = 4, .arg_count = 2, .args = {1016, 0}}};
    o.group_used = bytes(40, 0);
    o.allocations = {{16, 0x10, nullptr}};
    o.clobbered = 0xFF;
    o.words = {1, 2};
    o.block = {9};
    o.memory = {{0x1000, {4, 5}}};
    o.threads = {{{0, {6}}}};
    return o;
}

// A case and an observation with every field set come back as they went:
// encoded again, they give the same bytes.
TEST(Wire, EveryFieldRoundTrips) {
    const bytes c = wire::encode_case(full_case());
    EXPECT_EQ(wire::encode_case(wire::decode_case(c)), c);
    const bytes o = wire::encode_observation(full_observation());
    EXPECT_EQ(wire::encode_observation(wire::decode_observation(o)), o);
}

// Every cut of a payload, and one byte too many, is refused by name.
TEST(Wire, CutOrLongPayloadsAreRefused) {
    const bytes whole = wire::encode_observation(full_observation());
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(wire::decode_observation(cut), wire::wire_error) << n << " bytes";
    }
    bytes longer = whole;
    longer.push_back(0);
    try {
        wire::decode_observation(longer);
        ADD_FAILURE() << "a byte after the last field was taken";
    } catch (const wire::wire_error& e) {
        EXPECT_NE(std::string(e.what()).find("after its last field"), std::string::npos)
            << e.what();
    }
    const bytes c = wire::encode_case(full_case());
    for (std::size_t n = 0; n < c.size(); ++n)
        EXPECT_THROW(wire::decode_case({c.data(), n}), wire::wire_error) << n << " bytes";
}

// Values no encoder writes: a flag of 2, an action of 0 or past the last,
// a list longer than the bytes left (refused before anything is made of it).
TEST(Wire, ValuesOutOfRangeAreRefused) {
    bytes o = wire::encode_observation({});
    o[0] = 2;  // done
    EXPECT_THROW(wire::decode_observation(o), wire::wire_error);
    for (std::uint8_t action : {std::uint8_t{0}, std::uint8_t{200}}) {
        bytes c = wire::encode_case({});
        c[0] = action;
        EXPECT_THROW(wire::decode_case(c), wire::wire_error) << int(action);
    }
    bytes c = wire::encode_case({});
    // The argument count follows the action and the slot.
    std::memset(c.data() + 5, 0xFF, 4);
    EXPECT_THROW(wire::decode_case(c), wire::wire_error);
}

// A frame split at any byte comes out whole, once; a header of a kind never
// sent, or of a length past the largest, is refused; a frame cut short is
// seen as such.
TEST(Wire, FramesAcrossPiecesAndBrokenHeaders) {
    const bytes payload = wire::encode_observation(full_observation());
    const bytes f = wire::encode_frame(wire::frame_kind::observed, 7, payload);
    for (std::size_t cut = 0; cut <= f.size(); ++cut) {
        wire::frame_reader r;
        r.take({f.data(), cut});
        EXPECT_EQ(r.partial(), cut != 0 && cut != f.size()) << cut;
        r.take({f.data() + cut, f.size() - cut});
        const auto got = r.next();
        ASSERT_TRUE(got) << cut;
        EXPECT_EQ(got->kind, wire::frame_kind::observed);
        EXPECT_EQ(got->id, 7u);
        EXPECT_EQ(got->payload, payload);
        EXPECT_FALSE(r.next());
    }
    struct broken {
        const char* what;
        bytes header;
    };
    const broken cases[] = {
        {"kind 0", {0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"kind 9", {0, 0, 0, 0, 9, 1, 0, 0, 0}},
        {"too long", {0xFF, 0xFF, 0xFF, 0x7F, 2, 1, 0, 0, 0}},
        {"old text report", {'g', 'r', 'o', 'u', 'p', ' ', '1', ' ', '4'}},
    };
    for (const auto& b : cases) {
        wire::frame_reader r;
        EXPECT_THROW(r.take(b.header), wire::wire_error) << b.what;
    }
}

}  // namespace
