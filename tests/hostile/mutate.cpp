// mutate IN OUT FLAW: writes OUT, a copy of the library file IN with one
// flaw (tests/hostile/mutations.hpp). With FLAW "truncations:STEP", OUT is a
// folder that receives IN cut to every multiple of STEP below the end of
// its last non-zero byte, as <OUT>/cut_<N><extension of IN>. What follows
// that byte is padding nothing refers to (lld pads a DLL's string table to
// the file alignment), so a cut there is still the same, well-formed file.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/hostile/mutations.hpp"

namespace {

fxtest::bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const fxtest::bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mutate IN OUT FLAW\n");
        return 2;
    }
    try {
        const fxtest::bytes in = read_file(argv[1]);
        const std::string flaw = argv[3];
        if (flaw.starts_with("truncations:")) {
            const std::size_t step = std::stoul(flaw.substr(12));
            const std::string ext = std::filesystem::path(argv[1]).extension().string();
            std::filesystem::create_directories(argv[2]);
            std::size_t content_end = in.size();
            while (content_end > 0 && in[content_end - 1] == 0) --content_end;
            for (std::size_t n = 0; n < content_end; n += step)
                write_file(std::filesystem::path(argv[2]) / ("cut_" + std::to_string(n) + ext),
                           fxtest::with_flaw(in, "truncate:" + std::to_string(n)));
            return 0;
        }
        write_file(argv[2], fxtest::with_flaw(in, flaw));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mutate: %s\n", e.what());
        return 1;
    }
    return 0;
}
