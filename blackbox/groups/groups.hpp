// The groups of the suite, one file each; registry.cpp lists them.
#pragma once

#include "blackbox/registry.hpp"

namespace blackbox {

// Of a library.
void run_services(suite_context& ctx, const function_descriptor* f);
void run_stack_positions(suite_context& ctx, const function_descriptor* f);
void run_provider(suite_context& ctx, const function_descriptor* f);
// Ignores f. Off Windows it returns without reporting a group when the executor says there is no
// such entry.
void run_entry(suite_context& ctx, const function_descriptor* f);

// Of one function.
void run_known_answers(suite_context& ctx, const function_descriptor* f);
void run_lengths(suite_context& ctx, const function_descriptor* f);
void run_length_fields(suite_context& ctx, const function_descriptor* f);
void run_hex_lengths(suite_context& ctx, const function_descriptor* f);
void run_odd_digits(suite_context& ctx, const function_descriptor* f);
// Dereferences f at once, so it must not be null.
void run_capacities(suite_context& ctx, const function_descriptor* f);
void run_odd_results(suite_context& ctx, const function_descriptor* f);
void run_growth(suite_context& ctx, const function_descriptor* f);
void run_poisoned(suite_context& ctx, const function_descriptor* f);
// Needs a non-null f, and takes its catalogue slot from the context.
void run_concurrent(suite_context& ctx, const function_descriptor* f);
void run_md5_engine(suite_context& ctx, const function_descriptor* f);
// Calls the row's faults pointer unchecked, so it must run only for a row that has one; MD5's is
// null.
void run_faults(suite_context& ctx, const function_descriptor* f);

}  // namespace blackbox
