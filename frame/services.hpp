// The host services, made from the one list in frame/services.inc: where
// each routine stands in the host's service directory, for the stand-in host
// and the tests, and (for the libraries) the stubs that call them.
#pragma once

#include <type_traits>

#include "frame/records.hpp"

namespace fx {

struct service_id {
    const char* name;  // the stub's name
    int group;
    int slot;
};

namespace services {
#define FX_SERVICE(name, group, slot, type) \
    inline constexpr service_id name{"svc_" #name, group, slot};
#include "frame/services.inc"
#undef FX_SERVICE

inline constexpr service_id all[] = {
#define FX_SERVICE(name, group, slot, type) name,
#include "frame/services.inc"
#undef FX_SERVICE
};
}  // namespace services

// Every service lies within the directory the libraries rely on.
constexpr bool within_directory(const service_id& s) {
    const int slots = s.group == 1 ? group1_slots : s.group == 39 ? group39_slots : 0;
    return s.group > 0 && s.group < service_groups && s.slot >= 0 && s.slot < slots;
}
static_assert([] {
    for (const service_id& s : services::all)
        if (!within_directory(s)) return false;
    return true;
}());

}  // namespace fx
