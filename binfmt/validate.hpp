// What a host reads of a library file before it lets the system load it.
//
// The system's loaders trust the file they map: a table that points past the
// end, a hash chain that loops or an export that names data makes them crash
// or hang, and a library's initialisers or DLL entry run before the host has
// looked at anything. So the whole file is read first and refused unless its
// headers, segments, sections and tables lie inside it and agree, and its two
// entry points are functions in its executable code. Both validators are
// plain C++ and are built on both targets.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace binfmt {

// Why a file was refused, for a loader that words its errors by kind: the
// text of a refusal is for people, and may change.
enum class refusal_kind {
    // Broken, or not a file this host can judge: no loader may map it.
    malformed,
    // Well formed, but its entry points are missing or are no functions of
    // its code ("is not a function library: ...").
    not_a_function_library,
    // Well formed, but it would run code of its own or bring in other
    // libraries as it is loaded ("it breaks the library contract: ...");
    // load_rules::allow_foreign takes it.
    breaks_contract,
};

// A file the validators refused. The reason is a sentence without the file's
// name; a loader that holds the name gives it its own kind of error.
struct refusal : std::runtime_error {
    refusal(refusal_kind k, const std::string& why) : std::runtime_error(why), kind(k) {}
    refusal_kind kind;
};

// What a validator accepts beyond a well-formed file.
struct load_rules {
    // A function library imports nothing, needs no other library and runs
    // nothing when it is loaded. Set, a file that breaks this contract but is
    // otherwise well formed is accepted anyway (a library of another maker):
    // its imports, initialisers, TLS callbacks and DLL entry then run as the
    // system loads it.
    bool allow_foreign = false;
};

// Where the two entry points lie, as offsets from the image's base address
// (ELF: virtual addresses of an object linked at 0; PE: relative virtual
// addresses).
struct entry_offsets {
    std::uint64_t mcn_main = 0;
    std::uint64_t zqvercn1 = 0;
};

// Both throw refusal.
entry_offsets validate_elf_image(std::span<const std::uint8_t> file, const load_rules& rules);
entry_offsets validate_pe_image(std::span<const std::uint8_t> file, const load_rules& rules);

// Every range of the file that a validator looked at ([offset, offset +
// length)), for the test that no relocation changes what a validator judged.
struct image_reads {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};
entry_offsets validate_elf_image_noting(std::span<const std::uint8_t> file, const load_rules& rules,
                                        image_reads* reads);
entry_offsets validate_pe_image_noting(std::span<const std::uint8_t> file, const load_rules& rules,
                                       image_reads* reads);

}  // namespace binfmt
