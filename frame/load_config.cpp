// Windows: the load configuration directory, which tells the loader that the
// library is built for Control Flow Guard and where the two guard routine
// pointers are that the instrumented code calls through.
//
// The compiler routes every indirect call through __guard_dispatch_icall_fptr
// (or checks the target with __guard_check_icall_fptr first); the linker
// writes the table of valid targets (__guard_fids_table) and its count. A
// loader that enforces the guard replaces both pointers with its own
// checking routines; anywhere else they stay the harmless defaults of
// frame/guard_routines.S.
#include "binfmt/pe.hpp"

namespace fx {

using binfmt::pe::load_config_directory;

extern "C" {

// The two routine pointers and their defaults (frame/guard_routines.S).
extern const void* const __guard_check_icall_fptr;
extern const void* const __guard_dispatch_icall_fptr;

// Written by the linker.
extern const char __guard_fids_table[];
extern const char __guard_fids_count;

}  // extern "C"

constexpr load_config_directory guarded_load_config() {
    load_config_directory directory{};
    directory.size = sizeof(load_config_directory);
    directory.guard_cf_check_function_pointer = &__guard_check_icall_fptr;
    directory.guard_cf_dispatch_function_pointer = &__guard_dispatch_icall_fptr;
    directory.guard_cf_function_table = __guard_fids_table;
    directory.guard_cf_function_count = &__guard_fids_count;
    directory.guard_flags =
        binfmt::pe::guard_cf_instrumented | binfmt::pe::guard_cf_function_table_present;
    return directory;
}

extern "C" {

// The loader finds the directory by this name, through the linker.
[[gnu::used]] extern constinit const load_config_directory _load_config_used =
    guarded_load_config();

}  // extern "C"

}  // namespace fx
