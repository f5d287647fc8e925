// A DLL whose mcn_main is forwarded to a routine of the system (the .def
// says which): calling it would end the process or sleep, so the host must
// refuse the file before it calls anything.
#include <cstdint>

extern "C" {

[[gnu::visibility("default")]] std::uint64_t zqvercn1(void*) { return 0; }

int dll_entry(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"
