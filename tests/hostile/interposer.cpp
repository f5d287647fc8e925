// A shared object that imports nothing but defines a global write of its
// own, and calls it: the loader binds that call to the first write in the
// process, the C library's, so the library writes through the C library
// after all. Its mcn_main writes the file "fx_marker" that way.
#include <cstdint>

extern "C" {

[[gnu::visibility("default"), gnu::noinline]] long write(int, const void*, unsigned long) {
    return -1;  // what the library's author meant; never what runs
}

[[gnu::visibility("default")]] void* mcn_main(const void*, std::uint64_t) {
    static const char text[] = "interposed\n";
    write(2, text, sizeof text - 1);
    return nullptr;
}
[[gnu::visibility("default")]] std::uint64_t zqvercn1(void*) { return 0; }

}  // extern "C"
