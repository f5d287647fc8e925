// Both entry points exported as data, not code: a host must refuse the file
// rather than call an integer.
#include <cstdint>

extern "C" {

[[gnu::visibility("default")]] int mcn_main = 1, zqvercn1 = 2;

// The file keeps the library contract otherwise; on Windows its entry.
int dll_entry(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"
