// The indicator table's cases (vectors/indicators.hpp) as the tests pass
// them: the double an argument holds, or the argument itself.
#pragma once

#include <bit>

#include "host/calls/arguments.hpp"
#include "vectors/indicators.hpp"

namespace fxtest {

using indicator_kind = fxvectors::indicator_case::kind;

// The double the argument holds (for null_pointer: none, 0).
constexpr double indicator_double(const fxvectors::indicator_case& c) {
    switch (c.how) {
        case indicator_kind::number:
            return c.number;
        case indicator_kind::bits:
            return std::bit_cast<double>(c.bits);
        case indicator_kind::missing:
            return std::bit_cast<double>(standin::missing_value_bits);
        case indicator_kind::null_pointer:
            break;
    }
    return 0;
}

// Pushes the indicator as the next argument.
inline standin::args& push_indicator(standin::args& a, const fxvectors::indicator_case& c) {
    switch (c.how) {
        case indicator_kind::number:
            return a.number(c.number);
        case indicator_kind::bits:
            return a.number_bits(c.bits);
        case indicator_kind::missing:
            return a.missing();
        case indicator_kind::null_pointer:
            break;
    }
    return a.null_number();
}

}  // namespace fxtest
