// A DLL whose entry writes the file "fx_marker" in the current folder while
// the system loads it, before anything of it is called. It imports nothing
// (tests/hostile/leave_marker.hpp), so that only the host's refusal of a DLL
// entry of its own stands between loading it and the marker.
#include <cstdint>

#include "tests/hostile/leave_marker.hpp"

extern "C" {

int dll_entry(void*, std::uint32_t reason, void*) {
    constexpr std::uint32_t process_attach = 1;
    if (reason == process_attach) leave_marker("dll entry\n");
    return 1;
}

[[gnu::visibility("default")]] void* mcn_main(const void*, std::uint64_t) { return nullptr; }
[[gnu::visibility("default")]] std::uint64_t zqvercn1(void*) { return 0; }

}  // extern "C"
