// fx_audit: reads a built library and reports the mitigations it carries,
// the way a security review's binary analyser does; exits 1 when one is
// missing.
//
//   fx_audit FILE...                     audit each file
//   fx_audit --only MARK,... FILE...     audit each file for those marks only
//   fx_audit --carried FILE...           audit each file (a program) for the
//                                        marks it claims: guard_cf,
//                                        load_config and guard_table where
//                                        GUARD_CF or the load configuration
//                                        claims the guard, cet_compat where
//                                        it claims CET_COMPAT; aslr_nx,
//                                        relocated, unwind and checksum
//                                        always
//   fx_audit --symbols-of BUILT FILE     audit FILE, a stripped copy of BUILT,
//                                        taking names from BUILT's symbol table
//   fx_audit --without MARK FILE COPY    write COPY: FILE with that mark taken
//                                        away, to show that the audit sees it
//
// Windows (PE32+):
//   guard_cf     GUARD_CF in DllCharacteristics
//   load_config  a load configuration with both guard routine pointers and
//                the flags "instrumented" and "function table present"
//   guard_table  every code address stored in the image's data (every base
//                relocation that lands in code), every one its code takes
//                (a RIP-relative lea of code), every export and the entry
//                point is in the guard function table
//   guard_exact  the table holds nothing else: neither default guard
//                routine (the dispatch routine jumps wherever rax says) nor
//                any code that the image does not hand out
//   cet_compat   the debug directory's extended DLL characteristics entry
//                (type 20) with CET_COMPAT
//   stack_guard  the code reads the stack guard variable
//   aslr_nx      DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, base relocations,
//                no section both writable and executable
//   relocated    every address-shaped value outside the code (8 bytes,
//                aligned, inside the image) has a base relocation, so that
//                it is still right wherever the loader puts the image
//   unwind       an exception directory (unwind information), so that
//                Windows can unwind through the library's frames
//   checksum     the header's CheckSum is the file's
// Linux (ELF64):
//   ibt_shstk    the GNU property note says IBT and SHSTK
//   endbr        every code address stored in the image's data (every
//                relative relocation that lands in code), every one its code
//                takes and every exported function starts with endbr64
//   stack_guard  the code reads the thread's canary at %fs:0x28
//   relro_now    RELRO, BIND_NOW, a non-executable stack, no segment both
//                writable and executable
//
// Each format's file is read in pe_image.cpp and elf_image.cpp; the marks
// are audited and taken away in pe_guard_marks.cpp (guard_cf to
// guard_exact), pe_code_marks.cpp (cet_compat, stack_guard),
// pe_layout_marks.cpp (aslr_nx to checksum) and elf_marks.cpp.
#include "tests/audit/audit.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fxaudit {

namespace {

bytes read_file(const std::string& path) {
    // Binary mode matters on Windows, where text mode would translate line ends and shift the
    // offsets behind them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw bad_file("cannot read " + path);
    }
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const bytes& file) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers it along
    // with a write that the stream reports as failed.
    if (!out) {
        throw bad_file("cannot write " + path);
    }
}

// Looks at the DOS signature alone. Whatever does not match goes down the ELF path, where
// elf_image refuses a file that is not ELF64.
bool is_pe(const bytes& file) { return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z'; }

// Audits the file for every mark, or only for those of `only` when it is not
// empty (a program, which carries some of the libraries' marks only).
// With `built`, names come from that file's symbol table (PE; an ELF audit
// reads none).
int audit(const std::string& path, std::set<std::string> only, const std::string& built = {},
          bool carried = false) {
    const auto file = read_file(path);
    report r;
    if (is_pe(file)) {
        const bytes names = built.empty() ? bytes{} : read_file(built);
        audit_pe(file, r, built.empty() ? nullptr : &names);
    } else {
        audit_elf(file, r);
    }
    if (carried) {
        if (r.claimed.empty()) throw bad_file("--carried reads PE images only");
        only = r.claimed;
    }
    if (!only.empty()) {
        std::erase_if(r.marks, [&](const std::string& m) { return !only.contains(m); });
        std::erase_if(r.failures, [&](const auto& f) { return !only.contains(f.first); });
        for (const auto& m : only) {
            if (std::find(r.marks.begin(), r.marks.end(), m) == r.marks.end()) {
                throw bad_file("no mark " + m + " for this kind of file");
            }
        }
    }
    for (const auto& mark : r.marks) {
        const auto failure = r.failures.find(mark);
        if (failure == r.failures.end()) {
            const auto note = r.notes.find(mark);
            std::cout << "ok       " << mark
                      << (note == r.notes.end() ? "" : " (" + note->second + ")") << "\n";
        } else {
            std::cout << "MISSING  " << mark << ": " << failure->second << "\n";
        }
    }
    std::cout << path << ": " << (r.failures.empty() ? "every mark present" : "marks missing")
              << "\n";
    return r.failures.empty() ? 0 : 1;
}

}  // namespace

}  // namespace fxaudit

int main(int argc, char** argv) {
    using namespace fxaudit;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "--without") {
            auto file = read_file(args[2]);
            if (is_pe(file)) {
                strip_pe(file, args[1]);
            } else {
                strip_elf(file, args[1]);
            }
            write_file(args[3], file);
            return 0;
        }
        if (args.size() == 3 && args[0] == "--symbols-of") {
            return audit(args[2], {}, args[1]);
        }
        std::set<std::string> only;
        std::size_t first = 0;
        const bool carried = !args.empty() && args[0] == "--carried";
        if (carried) {
            first = 1;
        } else if (args.size() >= 3 && args[0] == "--only") {
            std::string rest = args[1];
            for (std::size_t cut; (cut = rest.find(',')) != std::string::npos;
                 rest.erase(0, cut + 1)) {
                only.insert(rest.substr(0, cut));
            }
            only.insert(rest);
            first = 2;
        }
        if (args.size() <= first || args[first].starts_with("--")) {
            std::cerr << "usage: fx_audit [--only MARK,... | --carried] FILE... | "
                         "fx_audit --symbols-of BUILT FILE | fx_audit --without MARK FILE COPY\n";
            return 2;
        }
        int status = 0;
        for (std::size_t i = first; i < args.size(); ++i) {
            status |= audit(args[i], only, {}, carried);
        }
        return status;
    } catch (const std::exception& e) {
        std::cerr << "fx_audit: " << e.what() << "\n";
        return 2;
    }
}
