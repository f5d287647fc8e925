/*
 * Tabulates inputs for the tests of stored results and of length fields, with the outcome expected
 * of each. The padded cases are worked out from the digest's size on each call; the other two
 * tables are constant and handed out as spans. A row starts with the text that names it, and in
 * the two storing tables "fixed" means that the length given equals the capacity.
 */
#include "blackbox/rule_tables.hpp"

#include <climits>

namespace blackbox {

// For d = 16, "fixed, 4 larger" reads 20, 20, 20, 16, 4: the digest's 16 bytes and 4 blanks fill
// the capacity. "8 larger, length 0" gives 24, 0, 16, 16, 0, with no blanks, as it is not fixed.
// The texts hold for d above 8, where a capacity of 8 does cut the digest, and up to 200, past
// which 200 - d would be negative.
std::vector<padded_case> padded_cases(std::int64_t d) {
    return {
        {"fixed, the digest's size", d, d, d, d, 0},
        {"the digest's size, not fixed", d, 5, d, d, 0},
        {"fixed, 4 larger: blanks follow", d + 4, d + 4, d + 4, d, 4},
        {"fixed, 8 larger", d + 8, d + 8, d + 8, d, 8},
        {"fixed, 200", 200, 200, 200, d, 200 - d},
        {"8 larger, length 0", d + 8, 0, d, d, 0},
        {"4 larger, length 7", d + 4, 7, d, d, 0},
        {"8 larger, length one short of it", d + 8, d + 7, d, d, 0},
        {"200, length 0", 200, 0, d, d, 0},
        {"one short of the digest", d - 1, 0, d - 1, d - 1, 0},
        {"one short of the digest, fixed", d - 1, d - 1, d - 1, d - 1, 0},
        {"8, length 3: cut", 8, 3, 8, 8, 0},
        {"8, fixed: cut", 8, 8, 8, 8, 0},
        {"8, length 0", 8, 0, 8, 8, 0},
        {"8, length past it", 8, 30, 8, 8, 0},
        {"1", 1, 0, 1, 1, 0},
        {"0, fixed", 0, 0, 0, 0, 0},
        {"0, length 5", 0, 5, 0, 0, 0},
        // Outside what a host passes: a negative capacity holds nothing,
        // like 0 (the block behind it is 1 byte, so a write would show).
        {"-1, fixed", -1, -1, -1, 0, 0},
        {"-1, length 5", -1, 5, 0, 0, 0},
        {"most negative, fixed", INT64_MIN, INT64_MIN, INT64_MIN, 0, 0},
    };
}

// The rows follow one rule. The text takes 64 characters or the capacity, if smaller; a result
// that can grow with less than that reserved asks for 1024 or the capacity, again the smaller. So
// 5000 with 63 reserved asks for 1024, with 64 reserved for nothing, and 100 with none asks for
// 100. When growth fails, the length stays as it was, as with 17 and 3.
std::span<const sized_case> sized_cases() {
    constexpr fx::status ok = fx::status_ok, failed = fx::status_grow_failed;
    // Static, because the span returned refers to this array after the function has ended.
    static const sized_case cases[] = {
        {"5000: one step", 5000, 0, true, 0, false, ok, 64, 1024, 1024},
        {"100: the step cut to the capacity", 100, 0, true, 0, false, ok, 64, 100, 100},
        {"64", 64, 0, true, 0, false, ok, 64, 64, 64},
        {"10: the text cut", 10, 0, true, 0, false, ok, 10, 10, 10},
        {"63: the text cut between a byte's two digits", 63, 0, true, 0, false, ok, 63, 63, 63},
        {"5000, 64 reserved: no growth", 5000, 0, true, 64, false, ok, 64, 0, 64},
        {"5000, 63 reserved", 5000, 0, true, 63, false, ok, 64, 1024, 1024},
        {"100, fixed: not padded", 100, 100, true, 0, false, ok, 64, 100, 100},
        {"0", 0, 0, true, 0, false, ok, 0, 0, 0},
        {"100, fixed, cannot grow", 100, 100, false, 0, false, ok, 64, 0, 100},
        {"200, cannot grow", 200, 7, false, 0, false, ok, 64, 0, 200},
        {"200, fixed, cannot grow", 200, 200, false, 0, false, ok, 64, 0, 200},
        {"200, length 0, cannot grow", 200, 0, false, 0, false, ok, 64, 0, 200},
        {"64, fixed, cannot grow", 64, 64, false, 0, false, ok, 64, 0, 64},
        {"20, cannot grow", 20, 0, false, 0, false, ok, 20, 0, 20},
        {"20, fixed, cannot grow", 20, 20, false, 0, false, ok, 20, 0, 20},
        {"10, fixed, cannot grow", 10, 10, false, 0, false, ok, 10, 0, 10},
        {"0, cannot grow", 0, 0, false, 0, false, ok, 0, 0, 0},
        {"growth fails", 5000, 17, true, 0, true, failed, 17, 1024, 1024},
        {"growth fails, length 3", 5000, 3, true, 0, true, failed, 3, 1024, 1024},
        {"growth would fail but is not needed", 5000, 0, true, 64, true, ok, 64, 0, 64},
        {"-1: holds nothing", -1, 0, true, 0, false, ok, 0, 0, 0},
        {"-1, cannot grow: holds nothing", -1, -1, false, 0, false, ok, 0, 0, -1},
        // The reserve rule is signed arithmetic on the fields as they stand:
        // a reserved below a negative capacity asks grow for that capacity
        // (which the stand-in refuses, as a host should).
        {"-5, reserved -10: grow asked for -5", -5, 0, true, -10, false, failed, 0, -5, -5},
    };
    return cases;
}

// The third column follows from the low 32 bits of the second, read as signed, with -1 for a
// negative value. 0x7'0000'0006 gives 6 whatever its high word, and LLONG_MIN gives 0. 0x8000'0000
// is positive as 64 bits, but its low word is negative, hence -1.
std::span<const length_case> length_cases() {
    static const length_case cases[] = {
        {"as it is", 6, 6},
        {"high word 1", 0x1'0000'0006LL, 6},
        {"high word 7", 0x7'0000'0006LL, 6},
        {"high word 2, low word 2", 0x2'0000'0002LL, 2},
        {"only the top bit: low word 0", LLONG_MIN, 0},
        {"low word 2^31", 0x8000'0000LL, -1},
        {"low word all ones", 0xFFFF'FFFFLL, -1},
        {"high word 1, low word 2^31", 0x1'8000'0000LL, -1},
        {"-1", -1LL, -1},
    };
    return cases;
}

}  // namespace blackbox
