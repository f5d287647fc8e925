// The checks of a library's records: identification block, version record,
// module descriptor, catalogue and implementation vector, each compared with
// the host's rules (frame/record_rules.hpp) or the libraries' own lists
// (catalogues.hpp), never with what the library says of itself. They are
// judged on a copy of the library's loaded image that the executor sends
// (image_copy), so that fxhost check judges them in a process that never
// maps the library: a pointer in a record is followed only inside the copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/catalogues.hpp"
#include "blackbox/checks.hpp"
#include "blackbox/executor.hpp"
#include "frame/records.hpp"
#include "host/calls/records_conform.hpp"

namespace blackbox {

// A library's loaded image as another process saw it, read by that
// process's addresses, every read bounds-checked.
class image_copy {
public:
    image_copy() = default;
    explicit image_copy(std::vector<memory_range> ranges) : ranges_(std::move(ranges)) {}
    // Whether the n bytes at address lie inside one range of the copy.
    bool holds(std::uint64_t address, std::size_t n) const;
    bool read(std::uint64_t address, std::size_t n, void* out) const;
    template <class T>
    std::optional<T> get(std::uint64_t address) const {
        T v;
        if (!read(address, sizeof v, &v)) return std::nullopt;
        return v;
    }
    standin::read_fn reader() const;

private:
    std::vector<memory_range> ranges_;
};

// What the records' checks leave to the rest of the suite.
struct records_outcome {
    const library_catalogue* module = nullptr;  // the module the descriptor names, if known
    bool callable = false;  // catalogue and vector as the module's: its functions may be called
};

// Binds the library through exec (the process's first binding, on poisoned
// registers) and runs the records' checks, one group each, into report.
// file_stem: the library file's name without its folder and extension,
// which the module name must be.
records_outcome check_records(executor& exec, const std::string& file_stem,
                              const report_fn& report);

}  // namespace blackbox
