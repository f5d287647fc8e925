// The records of an ELF64 (x86-64, little-endian) shared object as they lie
// in the file, each with the size and the offsets its readers rely on
// asserted, and the constants they carry: the validator, the audit and the
// hostile-file mutations take them from here. Freestanding, like the PE
// records beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binfmt::elf {

struct header {
    std::uint8_t ident[16];
    std::uint16_t type;
    std::uint16_t machine;
    std::uint32_t version;
    std::uint64_t entry;
    std::uint64_t phoff;
    std::uint64_t shoff;
    std::uint32_t flags;
    std::uint16_t ehsize;
    std::uint16_t phentsize;
    std::uint16_t phnum;
    std::uint16_t shentsize;
    std::uint16_t shnum;
    std::uint16_t shstrndx;
};
static_assert(sizeof(header) == 64 && offsetof(header, entry) == 24 &&
              offsetof(header, phoff) == 32 && offsetof(header, shoff) == 40 &&
              offsetof(header, phnum) == 56 && offsetof(header, shnum) == 60 &&
              offsetof(header, shstrndx) == 62);

struct segment {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t offset;
    std::uint64_t vaddr;
    std::uint64_t paddr;
    std::uint64_t filesz;
    std::uint64_t memsz;
    std::uint64_t align;
};
static_assert(sizeof(segment) == 56 && offsetof(segment, offset) == 8 &&
              offsetof(segment, vaddr) == 16 && offsetof(segment, filesz) == 32 &&
              offsetof(segment, memsz) == 40 && offsetof(segment, align) == 48);

struct section {
    std::uint32_t name;
    std::uint32_t type;
    std::uint64_t flags;
    std::uint64_t addr;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
    std::uint32_t info;
    std::uint64_t addralign;
    std::uint64_t entsize;
};
static_assert(sizeof(section) == 64 && offsetof(section, offset) == 24 &&
              offsetof(section, size) == 32 && offsetof(section, link) == 40 &&
              offsetof(section, entsize) == 56);

struct dyn {
    std::int64_t tag;
    std::uint64_t value;
};
static_assert(sizeof(dyn) == 16 && offsetof(dyn, value) == 8);

struct symbol {
    std::uint32_t name;
    std::uint8_t info;
    std::uint8_t other;
    std::uint16_t shndx;
    std::uint64_t value;
    std::uint64_t size;
};
static_assert(sizeof(symbol) == 24 && offsetof(symbol, shndx) == 6 && offsetof(symbol, value) == 8);

struct rela {
    std::uint64_t offset;
    std::uint64_t info;
    std::int64_t addend;
};
static_assert(sizeof(rela) == 24 && offsetof(rela, info) == 8);

struct verdef {
    std::uint16_t version;
    std::uint16_t flags;
    std::uint16_t ndx;
    std::uint16_t cnt;
    std::uint32_t hash;
    std::uint32_t aux;
    std::uint32_t next;
};
static_assert(sizeof(verdef) == 20);

struct verdaux {
    std::uint32_t name;
    std::uint32_t next;
};
static_assert(sizeof(verdaux) == 8);

struct verneed {
    std::uint16_t version;
    std::uint16_t cnt;
    std::uint32_t file;
    std::uint32_t aux;
    std::uint32_t next;
};
static_assert(sizeof(verneed) == 16);

struct vernaux {
    std::uint32_t hash;
    std::uint16_t flags;
    std::uint16_t other;
    std::uint32_t name;
    std::uint32_t next;
};
static_assert(sizeof(vernaux) == 16);

// A note's header; its name and then its description follow, each padded.
struct note {
    std::uint32_t namesz;
    std::uint32_t descsz;
    std::uint32_t type;
};
static_assert(sizeof(note) == 12 && offsetof(note, descsz) == 4 && offsetof(note, type) == 8);
inline constexpr std::uint32_t nt_gnu_property_type_0 = 5;

// Segment types and flags.
inline constexpr std::uint32_t pt_load = 1, pt_dynamic = 2, pt_interp = 3, pt_note = 4, pt_phdr = 6,
                               pt_tls = 7, pt_gnu_eh_frame = 0x6474e550, pt_gnu_stack = 0x6474e551,
                               pt_gnu_relro = 0x6474e552, pt_gnu_property = 0x6474e553;
inline constexpr std::uint32_t pf_x = 1, pf_w = 2, pf_r = 4;
// Section types and flags.
inline constexpr std::uint32_t sht_strtab = 3, sht_rela = 4, sht_note = 7, sht_nobits = 8,
                               sht_dynsym = 11;
inline constexpr std::uint64_t shf_alloc = 2, shf_execinstr = 4;
// Dynamic tags.
enum : std::int64_t {
    dt_null = 0,
    dt_needed = 1,
    dt_pltrelsz = 2,
    dt_pltgot = 3,
    dt_hash = 4,
    dt_strtab = 5,
    dt_symtab = 6,
    dt_rela = 7,
    dt_relasz = 8,
    dt_relaent = 9,
    dt_strsz = 10,
    dt_syment = 11,
    dt_init = 12,
    dt_fini = 13,
    dt_soname = 14,
    dt_rpath = 15,
    dt_symbolic = 16,
    dt_pltrel = 20,
    dt_debug = 21,
    dt_textrel = 22,
    dt_jmprel = 23,
    dt_bind_now = 24,
    dt_init_array = 25,
    dt_fini_array = 26,
    dt_init_arraysz = 27,
    dt_fini_arraysz = 28,
    dt_runpath = 29,
    dt_flags = 30,
    dt_preinit_array = 32,
    dt_preinit_arraysz = 33,
    dt_symtab_shndx = 34,
    dt_relrsz = 35,
    dt_relr = 36,
    dt_relrent = 37,
    dt_gnu_prelinked = 0x6ffffdf5,
    dt_checksum = 0x6ffffdf8,
    dt_gnu_hash = 0x6ffffef5,
    dt_tlsdesc_plt = 0x6ffffef6,
    dt_tlsdesc_got = 0x6ffffef7,
    dt_depaudit = 0x6ffffefb,
    dt_audit = 0x6ffffefc,
    dt_versym = 0x6ffffff0,
    dt_relacount = 0x6ffffff9,
    dt_flags_1 = 0x6ffffffb,
    dt_verdef = 0x6ffffffc,
    dt_verdefnum = 0x6ffffffd,
    dt_verneed = 0x6ffffffe,
    dt_verneednum = 0x6fffffff,
    dt_auxiliary = 0x7ffffffd,
    dt_filter = 0x7fffffff,
};
inline constexpr std::uint64_t df_textrel = 4, df_bind_now = 8, df_1_now = 1, df_1_pie = 0x08000000;
// Relocation types (x86-64).
inline constexpr std::uint32_t r_none = 0, r_64 = 1, r_copy = 5, r_glob_dat = 6, r_jump_slot = 7,
                               r_relative = 8, r_dtpmod64 = 16, r_dtpoff64 = 17, r_tpoff64 = 18,
                               r_tlsdesc = 36, r_irelative = 37;
// Symbol types, bindings and section indices.
inline constexpr std::uint8_t stt_func = 2, stt_tls = 6, stt_gnu_ifunc = 10;
inline constexpr std::uint8_t stb_global = 1, stb_weak = 2;
inline constexpr std::uint16_t shn_undef = 0, shn_loreserve = 0xff00;

// The older hash table: its counts, then nbucket buckets and nchain chain
// links of 4 bytes.
struct sysv_hash_header {
    std::uint32_t nbucket;
    std::uint32_t nchain;
};
static_assert(sizeof(sysv_hash_header) == 8 && offsetof(sysv_hash_header, nchain) == 4);

// The GNU hash table: this header, bloom_size 8-byte words of its filter,
// nbuckets buckets and the chains of 4 bytes.
struct gnu_hash_header {
    std::uint32_t nbuckets;
    std::uint32_t symoffset;
    std::uint32_t bloom_size;
    std::uint32_t bloom_shift;
};
static_assert(sizeof(gnu_hash_header) == 16 && offsetof(gnu_hash_header, bloom_size) == 8);

}  // namespace binfmt::elf
