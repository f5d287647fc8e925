// fake_phdr IN OUT: a copy of the shared object IN whose PT_GNU_PROPERTY
// header (or else its last PT_NOTE) becomes a PT_PHDR naming the table that
// follows the marker "fx-fake-phdrs" in the file, not the program headers
// at e_phoff. The loader would take that table as the object's own, and
// hand it out to whoever asks where the object's code lies. Exit status 0
// when it did, 1 otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

struct program_header {
    std::uint32_t type, flags;
    std::uint64_t offset, vaddr, paddr, filesz, memsz, align;
};
static_assert(sizeof(program_header) == 56);
constexpr std::uint32_t pt_load = 1, pt_note = 4, pt_phdr = 6, pt_gnu_property = 0x6474e553;
constexpr std::size_t phoff_at = 32, phnum_at = 56;

template <class T>
T read_at(const std::vector<char>& f, std::size_t at) {
    T v{};
    std::memcpy(&v, f.data() + at, sizeof v);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_phdr IN OUT\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view marker("fx-fake-phdrs\0\0\0", 16);
    const auto found = std::search(f.begin(), f.end(), marker.begin(), marker.end());
    if (f.size() < 64 || found == f.end()) {
        std::fprintf(stderr, "fake_phdr: %s: not an object with the marker\n", argv[1]);
        return 1;
    }
    const std::uint64_t table = static_cast<std::uint64_t>(found - f.begin()) + marker.size();
    const auto phoff = read_at<std::uint64_t>(f, phoff_at);
    const auto phnum = read_at<std::uint16_t>(f, phnum_at);
    if (phoff + std::uint64_t{phnum} * sizeof(program_header) > f.size()) return 1;
    std::size_t slot = 0;
    std::uint64_t table_vaddr = 0;
    bool mapped = false;
    for (std::size_t i = 0; i < phnum; ++i) {
        const std::size_t at = phoff + i * sizeof(program_header);
        const auto ph = read_at<program_header>(f, at);
        if (ph.type == pt_gnu_property || (ph.type == pt_note && slot == 0)) slot = at;
        if (ph.type == pt_load && table >= ph.offset && table < ph.offset + ph.filesz) {
            table_vaddr = ph.vaddr + (table - ph.offset);
            mapped = true;
        }
    }
    if (slot == 0 || !mapped) {
        std::fprintf(stderr, "fake_phdr: %s: no header to turn, or the table is not loaded\n",
                     argv[1]);
        return 1;
    }
    const program_header fake{pt_phdr,
                              4,
                              table,
                              table_vaddr,
                              table_vaddr,
                              phnum * sizeof(program_header),
                              phnum * sizeof(program_header),
                              8};
    std::memcpy(f.data() + slot, &fake, sizeof fake);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(f.data(), static_cast<std::streamsize>(f.size()));
    return out ? 0 : 1;
}
