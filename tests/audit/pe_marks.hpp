// The marks of a PE32+ image, in groups: each group audits its marks into
// a report and takes one of them away from a copy (false for a mark of
// another group).
#pragma once

#include <string>

#include "tests/audit/pe_image.hpp"

namespace fxaudit {

// pe_guard_marks.cpp: guard_cf, load_config, guard_table, guard_exact.
void audit_guard_marks(const pe_image& image, report& r);
bool take_away_guard_mark(bytes& file, const pe_image& image, const std::string& mark);

// pe_code_marks.cpp: cet_compat, stack_guard.
void audit_code_marks(const pe_image& image, report& r);
bool take_away_code_mark(bytes& file, const pe_image& image, const std::string& mark);

// pe_layout_marks.cpp: aslr_nx, relocated, unwind, checksum.
void audit_layout_marks(const pe_image& image, report& r);
bool take_away_layout_mark(bytes& file, const pe_image& image, const std::string& mark);

}  // namespace fxaudit
