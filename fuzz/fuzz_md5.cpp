// The MD5 engine against OpenSSL, on whatever the fuzzer makes.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "md5/md5.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t ours[fx::md5_size];
    fx::md5_oneshot(data, static_cast<std::uint32_t>(size), ours);
    std::uint8_t theirs[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, size, theirs, &n, EVP_md5(), nullptr) != 1 || n != fx::md5_size)
        std::abort();
    if (std::memcmp(ours, theirs, fx::md5_size) != 0) std::abort();
    return 0;
}
