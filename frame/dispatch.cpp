// The records the dispatcher hands to the host (frame/dispatch.hpp).
#include "frame/dispatch.hpp"

#include "frame/module.hpp"

namespace fx {

namespace {

// Allocates from the host; on failure the host is told, and null returned.
void* host_allocate(std::uint64_t size) {
    host_allocator* allocator = host_ctx->allocator;
    void* block = allocator->allocate(allocator, size, alloc_flags);
    if (block == nullptr) svc_out_of_memory(out_of_memory_code, out_of_memory_detail);
    return block;
}

}  // namespace

void* make_catalog_record(std::int32_t count, const func_entry* catalog) {
    auto* record = static_cast<catalog_record*>(host_allocate(sizeof(catalog_record)));
    if (record == nullptr) return nullptr;
    record->count = count;
    record->entries = catalog;
    return record;
}

void* make_impl_vector(std::int32_t count, const func_impl* impls) {
    // A library's count is a positive constant; a non-positive one still
    // yields the one slot the host does not read, and nothing is copied.
    const std::int64_t copied = count > 0 ? count : 0;
    const auto size = static_cast<std::uint64_t>(copied * 8 + 8);
    auto* slots = static_cast<func_impl*>(host_allocate(size));
    if (slots == nullptr) return nullptr;
    for (std::int64_t k = 0; k < copied; ++k) slots[k + 1] = impls[k];
    return slots;
}

}  // namespace fx
