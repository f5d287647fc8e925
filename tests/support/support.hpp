// Helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/catalogue.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "md5/engine_choice.hpp"

namespace fxtest {

std::vector<std::uint8_t> bytes_of(std::string_view s);
std::string upper_hex(std::span<const std::uint8_t> b);  // standin::to_hex
// n pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1);

// Empty when this processor can run the AVX-512VL MD5 engine; otherwise why
// not, with the flags read, for a test that has to skip its AVX-512 half.
std::string avx512_engine_missing();

struct bound;

// fxhsum bound as on a processor where the rule gives engine e: this one, or
// a stand-in (host/processor/stand_in_processor.hpp); null when neither can
// be had here, with why_not said.
std::unique_ptr<bound> fxhsum_bound_for(fx::md5_engine e, std::string& why_not);

// A library bound to a fresh stand-in host, with its catalogue and vector.
struct bound {
    explicit bound(std::string_view library_name);

    standin::library lib;
    std::unique_ptr<standin::host> host;
    // What the library asks of its host is recorded into host while this
    // lives (and no other scope is opened inside it).
    standin::recording_scope recording;
    standin::module_view mod;

    fx::func_impl fn(std::string_view name) const;  // fails the test if absent
    fx::status call(std::string_view name, standin::args& a, standin::result& r) const;
};

// Loads a private copy of the library's file, so that the image has never
// been bound (a library loaded once per process cannot be unbound).
standin::library load_fresh_copy(std::string_view library_name);

// The library asked nothing of its host since its recordings were last
// cleared: no allocation, message or service routine, and no group marked as
// used.
void expect_no_host_services(const standin::host& h);

// Of all groups, only group g is marked as used.
void expect_only_group_used(const standin::host& h, int group);

// One call of the host routine at group/slot, reached through its own stub
// (which hands the routine that group and slot), with these arguments.
void expect_service_call(const standin::service_call& call, int group, int slot,
                         std::initializer_list<std::int64_t> args);

}  // namespace fxtest
