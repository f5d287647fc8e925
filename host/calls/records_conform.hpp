// The host's rules for the identification records (frame/record_rules.hpp),
// applied to a built library's records as they lie in memory: what the tests
// of the records and fxhost check report.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "frame/record_rules.hpp"

namespace standin {

// What judging a record found: the rules judged, and one line for each that
// does not hold ("release_short at 0x20: ...").
struct rule_report {
    int checked = 0;
    std::vector<std::string> broken;
    bool ok() const { return broken.empty(); }
};

// Whether n bytes at p may be read (a text a field points at is read only
// where this says so; by default, anywhere that is not null).
using readable_fn = std::function<bool(const void* p, std::size_t n)>;

// Copies n bytes at address into out; false where they may not be read. For
// records of another process: address is one of that process, read from a
// copy of its memory.
using read_fn = std::function<bool(std::uint64_t address, std::size_t n, void* out)>;

// The longest text a field may point at; a longer one is reported, not read on.
inline constexpr std::size_t longest_record_text = 256;

// record holds the bytes of one record laid out as the rules say. A rule
// point_here compares with the address the record has at `at` (for a copy,
// the address of the original).
rule_report judge_rules(std::span<const fx::rules::field_rule> rules, const void* record,
                        const readable_fn& readable = {}, const void* at = nullptr);

// The same for a copy of a record that lies at `address` where read reads,
// the texts its fields point at read through read.
rule_report judge_rules_at(std::span<const fx::rules::field_rule> rules, const void* record,
                           std::uint64_t address, const read_fn& read);

rule_report judge_image_rules(const fx::image_info& image, const readable_fn& readable = {});
rule_report judge_desc_rules(const fx::module_desc& desc, const readable_fn& readable = {});
// Also that every text field points at a text of its own.
rule_report judge_version_rules(const fx::version_data& version, const readable_fn& readable = {});
rule_report judge_version_rules_at(const fx::version_data& version, const read_fn& read);

}  // namespace standin
