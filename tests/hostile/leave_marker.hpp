// Code that writes the file "fx_marker" in the current folder from inside
// a DLL that imports nothing: it finds CreateFileA, WriteFile and
// CloseHandle through the process's own list of modules.
#pragma once

#include <cstdint>

#include "binfmt/pe.hpp"

namespace {

struct list_entry {
    const list_entry* next;
    const list_entry* previous;
};

// Offsets in the system's records (x64): the process block's loader data,
// its list of modules in load order, and each module's base address.
constexpr int peb_loader_data = 0x18;
constexpr int loader_modules = 0x10;
constexpr int module_base = 0x30;

template <class T>
T field(const std::uint8_t* at, std::uint32_t offset) {
    return *reinterpret_cast<const T*>(at + offset);
}

bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// The routine a module exports under name, unless it forwards it.
void* exported(const std::uint8_t* base, const char* name) {
    namespace pe = binfmt::pe;
    const auto* nt = reinterpret_cast<const pe::nt_headers*>(
        base + reinterpret_cast<const pe::dos_header*>(base)->new_header);
    const auto [dir, dir_size] = nt->directories[pe::dir_export];
    if (dir == 0) return nullptr;
    const auto* ex = reinterpret_cast<const pe::export_directory*>(base + dir);
    const auto* functions = reinterpret_cast<const std::uint32_t*>(base + ex->address_of_functions);
    const auto* names = reinterpret_cast<const std::uint32_t*>(base + ex->address_of_names);
    const auto* ordinals =
        reinterpret_cast<const std::uint16_t*>(base + ex->address_of_name_ordinals);
    for (std::uint32_t i = 0; i < ex->number_of_names; ++i) {
        if (!same(reinterpret_cast<const char*>(base + names[i]), name)) continue;
        const std::uint32_t rva = functions[ordinals[i]];
        if (rva >= dir && rva < dir + dir_size) return nullptr;
        return const_cast<std::uint8_t*>(base + rva);
    }
    return nullptr;
}

void* find(const char* name) {
    const std::uint8_t* peb;
    asm("mov %%gs:0x60, %0" : "=r"(peb));
    const auto* head = reinterpret_cast<const list_entry*>(
        field<const std::uint8_t*>(peb, peb_loader_data) + loader_modules);
    for (const list_entry* e = head->next; e != head; e = e->next) {
        const auto* base =
            field<const std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(e), module_base);
        if (void* p = exported(base, name)) return p;
    }
    return nullptr;
}

using create_file_fn = void* (*)(const char*, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t, void*);
using write_file_fn = int (*)(void*, const void*, std::uint32_t, std::uint32_t*, void*);
using close_handle_fn = int (*)(void*);

// Writes the marker; what reads "text" names the code that ran.
inline void leave_marker(const char (&text)[11]) {
    const auto create = reinterpret_cast<create_file_fn>(find("CreateFileA"));
    const auto write = reinterpret_cast<write_file_fn>(find("WriteFile"));
    const auto close = reinterpret_cast<close_handle_fn>(find("CloseHandle"));
    if (!create || !write || !close) return;
    constexpr std::uint32_t generic_write = 0x40000000, create_always = 2, normal = 0x80;
    void* file = create("fx_marker", generic_write, 0, nullptr, create_always, normal, nullptr);
    if (file == reinterpret_cast<void*>(-1)) return;
    std::uint32_t written = 0;
    write(file, text, 10, &written, nullptr);
    close(file);
}

}  // namespace
