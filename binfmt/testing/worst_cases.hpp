// Shared objects of a given size built to cost a reader the most: tables
// whose walks would grow with the square of the file. The readers must
// decide each in time linear in the file; the test of the readers wants a
// refusal, for the right reason, and the benchmark times them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binfmt::worst_cases {

using bytes = std::vector<std::uint8_t>;

// A GNU hash table whose buckets all name one long chain.
bytes gnu_hash_shared_chain(std::size_t size);
// Version definitions that all name the same long list of names.
bytes version_definitions_shared_names(std::size_t size);
// As many loaded segments of 8 bytes as the headers can name, and
// relocations into the later ones to the end of the file.
bytes small_loads_with_relocations(std::size_t size);
// The same segments, and one GNU hash chain through a symbol table that
// fills the rest of the file.
bytes small_loads_with_hash_chain(std::size_t size);
// As many note headers as a file can have, all naming the one region of
// empty notes that fills the rest of the file.
bytes notes_named_again(std::size_t size);
// A DLL whose import descriptors, as many as a reader takes, all name the
// same long lookup and address table.
bytes pe_import_tables_shared(std::size_t size);

}  // namespace binfmt::worst_cases
