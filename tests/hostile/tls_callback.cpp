// A DLL with the libraries' own trivial entry but a TLS callback, which the
// system calls while it loads the DLL: the callback writes the file
// "fx_marker" in the current folder (tests/hostile/leave_marker.hpp).
#include <cstdint>

#include "tests/hostile/leave_marker.hpp"

namespace {

using tls_callback = void (*)(void*, std::uint32_t, void*);

void on_load(void*, std::uint32_t reason, void*) {
    constexpr std::uint32_t process_attach = 1;
    if (reason == process_attach) leave_marker("tls callb\n");
}

// The record the linker points the TLS directory at, as a C runtime's
// start-up code would provide it.
struct tls_directory {
    const void* start;
    const void* end;
    std::uint32_t* index;
    const tls_callback* callbacks;
    std::uint32_t zero_fill;
    std::uint32_t characteristics;
};
static_assert(sizeof(tls_directory) == 40);

constinit char tls_data[8] = {};
constinit std::uint32_t tls_index = 0;
constinit const tls_callback callbacks[] = {on_load, nullptr};

}  // namespace

extern "C" {

extern const tls_directory _tls_used;
[[gnu::used]] constinit const tls_directory _tls_used = {
    tls_data, tls_data + sizeof tls_data, &tls_index, callbacks, 0, 0};

int dll_entry(void*, std::uint32_t, void*) { return 1; }

[[gnu::visibility("default")]] void* mcn_main(const void*, std::uint64_t) { return nullptr; }
[[gnu::visibility("default")]] std::uint64_t zqvercn1(void*) { return 0; }

}  // extern "C"
