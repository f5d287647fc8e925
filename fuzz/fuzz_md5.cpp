// The MD5 engines against the platform's and each other, on whatever the fuzzer
// makes: the scalar engine on the input where it lies, the AVX-512VL engine
// on a copy at an offset from a 64-byte boundary that the input chooses.
// Where the processor cannot run the AVX-512VL engine, the fuzzer says so
// once and runs the scalar engine alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "md5/engine_choice.hpp"
#include "md5/md5.hpp"
#include "reference/platform_digest.hpp"

namespace {

bool avx512_engine_runs() {
    static const bool runs = [] {
        const fx::cpu_flags f = fx::read_cpu_flags();
        const bool yes = fx::md5_engine_runs(fx::md5_engine::avx512vl, f);
        if (!yes)
            std::fprintf(stderr,
                         "fuzz_md5: AVX-512VL engine not run: the processor cannot run it "
                         "(leaf 7 ebx 0x%08X, XCR0 0x%llX)\n",
                         f.leaf7_ebx, static_cast<unsigned long long>(f.xcr0));
        return yes;
    }();
    return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<std::uint32_t>(size);
    static_assert(fxref::md5_size == fx::md5_size);
    const auto theirs = fxref::md5({data, size});

    fx::md5_state scalar_record;
    std::uint8_t scalar[fx::md5_size];
    fx::md5_run(scalar_record, data, length, scalar);
    if (std::memcmp(scalar, theirs.data(), fx::md5_size) != 0) std::abort();

    if (!avx512_engine_runs()) return 0;
    // An exact copy at the end of its own allocation, so that a read past
    // the message is caught.
    const std::size_t offset = size == 0 ? 0 : data[0] % 64;
    std::vector<std::uint8_t> copy(offset + size);
    if (size != 0) std::memcpy(copy.data() + offset, data, size);
    fx::md5_state avx512_record;
    std::uint8_t avx512[fx::md5_size];
    fx::md5_run_avx512(avx512_record, copy.data() + offset, length, avx512);
    if (std::memcmp(avx512, theirs.data(), fx::md5_size) != 0) std::abort();
    if (std::memcmp(&avx512_record, &scalar_record, sizeof scalar_record) != 0) std::abort();
    return 0;
}
