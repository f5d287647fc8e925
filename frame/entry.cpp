// Entry points and module state.
//
// Nothing here runs at load: the load-time entry only answers success, and
// the module state is two pointers that mcn_main writes, and what the
// library's module_bind records beside them.
#include "frame/module.hpp"
#include "frame/stack_guard.hpp"

namespace fx {

extern "C" {

constinit const host_context* host_ctx = nullptr;
constinit provider_service* provider_svc = nullptr;

// The host calls mcn_main before any function, so it is where the stack
// guard is set; it must carry no guard itself, nor must zqvercn1, which may
// run before it or beside it.
__attribute__((no_stack_protector)) const image_info* mcn_main(const host_context* host,
                                                               std::uint64_t /*value*/) {
    set_stack_guard_once();
    host_ctx = host;
    // Read once: the digest functions use this copy, never the context's field.
    provider_svc = host->provider;
    module_bind();
    return &module_image;
}

__attribute__((no_stack_protector)) std::uint64_t zqvercn1(version_record* record) {
    record->fields = module_image.version;  // exactly the 208 bytes, nothing after
    return 0;
}

int matherrf(void*) { return 1; }
int matherrl(void*) { return 1; }

#ifdef _WIN32
// The DLL entry point named in the PE header. Process and thread attach and
// detach all succeed; there is nothing to set up or tear down.
int dll_entry(void* /*instance*/, std::uint32_t /*reason*/, void* /*reserved*/) { return 1; }
static_assert(std::is_same_v<decltype(&dll_entry), dll_entry_fn>);
#endif

}  // extern "C"

}  // namespace fx
