// The readers on the files that would cost them the most, at 1 and 16 MiB:
// tables whose walk would grow with the square of the file, and lookups
// among as many segments as the headers can name. The time per
// byte should stay flat from one size to the other.
#include <benchmark/benchmark.h>

#include <span>

#include "binfmt/testing/worst_cases.hpp"
#include "binfmt/validate.hpp"

namespace {

using reader_fn = binfmt::entry_offsets (*)(std::span<const std::uint8_t>,
                                            const binfmt::load_rules&);

// One reader on one worst case of the size given.
template <reader_fn read, binfmt::worst_cases::bytes (*make)(std::size_t)>
void reader(benchmark::State& state) {
    const binfmt::worst_cases::bytes file = make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        try {
            read(file, {});
        } catch (const binfmt::refusal&) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(reader<binfmt::validate_elf_image, binfmt::worst_cases::gnu_hash_shared_chain>)
    ->Name("reader/gnu_hash_shared_chain")
    ->Arg(1 << 20)
    ->Arg(16 << 20);
BENCHMARK(reader<binfmt::validate_elf_image, binfmt::worst_cases::version_definitions_shared_names>)
    ->Name("reader/version_definitions_shared_names")
    ->Arg(1 << 20)
    ->Arg(16 << 20);

BENCHMARK(reader<binfmt::validate_elf_image, binfmt::worst_cases::small_loads_with_relocations>)
    ->Name("reader/small_loads_with_relocations")
    ->Arg(1 << 20)
    ->Arg(16 << 20);
BENCHMARK(reader<binfmt::validate_elf_image, binfmt::worst_cases::small_loads_with_hash_chain>)
    ->Name("reader/small_loads_with_hash_chain")
    ->Arg(1 << 20)
    ->Arg(16 << 20);
BENCHMARK(reader<binfmt::validate_elf_image, binfmt::worst_cases::notes_named_again>)
    ->Name("reader/notes_named_again")
    ->Arg(1 << 20)
    ->Arg(16 << 20);

BENCHMARK(reader<binfmt::validate_pe_image, binfmt::worst_cases::pe_import_tables_shared>)
    ->Name("reader/pe_import_tables_shared")
    ->Arg(1 << 20)
    ->Arg(16 << 20);

}  // namespace
