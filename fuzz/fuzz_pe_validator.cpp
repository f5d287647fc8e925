// The PE validator on any bytes, with and without the allowance for foreign
// libraries: it takes them or refuses them, and never reads outside the
// input (ASan sees the fuzzer's exact buffer) or fails otherwise. No loader
// here can map what it takes; the hostile tests of the Windows build load
// the refused flaws under Wine.
#include <cstdint>
#include <span>

#include "binfmt/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    for (const bool foreign : {false, true}) {
        try {
            binfmt::validate_pe_image(file, {.allow_foreign = foreign});
        } catch (const binfmt::refusal&) {
        }
    }
    return 0;
}
