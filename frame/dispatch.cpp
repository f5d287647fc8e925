#include "frame/catalog.hpp"
#include "frame/module.hpp"

namespace fx {

namespace {

void* host_allocate(std::uint64_t size) {
    host_allocator* allocator = host_ctx->allocator;
    return allocator->allocate(allocator, size, alloc_flags);
}

void* report_out_of_memory() {
    svc_out_of_memory(1016, 0);
    return nullptr;
}

}  // namespace

void* make_dispatch_record(std::int32_t request, std::int32_t count, const func_entry* catalog,
                           const func_impl* impls) {
    if (request == request_catalog) {
        auto* record = static_cast<catalog_record*>(host_allocate(sizeof(catalog_record)));
        if (record == nullptr) return report_out_of_memory();
        // Bytes 4 to 7 are the host's: they stay as allocated.
        record->count = count;
        record->entries = catalog;
        return record;
    }
    if (request == request_impl_vector) {
        // A library's count is a positive constant; a non-positive one still
        // yields the one slot the host does not read, and nothing is copied.
        const std::int64_t copied = count > 0 ? count : 0;
        const auto size = static_cast<std::uint64_t>(copied * 8 + 8);
        auto* slots = static_cast<func_impl*>(host_allocate(size));
        if (slots == nullptr) return report_out_of_memory();
        // Slot 0 is the host's and is left as allocated.
        for (std::int64_t k = 0; k < copied; ++k) slots[k + 1] = impls[k];
        return slots;
    }
    return nullptr;
}

}  // namespace fx
