// One call of one function: load, bind, open, read the arguments, call, and
// report (call_parse.cpp reads, call_print.cpp prints).

#include "tools/fxhost/call.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/calls/arguments.hpp"
#include "host/calls/conversions.hpp"
#include "host/calls/result.hpp"
#include "host/context/host.hpp"
#include "tools/fxhost/call_parse.hpp"
#include "tools/fxhost/call_print.hpp"
#include "tools/fxhost/format.hpp"

namespace fxhost {

namespace {

// The host as the options have it: its allocator and the extension's faults.
void set_up_host(standin::host& h, const call_options& o) {
    h.fail_allocations = o.fail_alloc;
    apply_fail_ext(h.ext, o.fail_ext);
    if (o.final_length != 0) h.ext.faults.final_length = o.final_length;
}

// The library's catalogue, or none when it gave up opening as --fail-alloc
// told it to.
std::optional<standin::module_view> open_for_call(standin::host& h, const standin::library& lib,
                                                  const call_options& o) {
    try {
        return standin::open_module(h, lib);
    } catch (const standin::load_error&) {
        // Show what the library did before it gave up (a refused allocation
        // and its report to the host), then fail: with --fail-alloc that is
        // the call failing as it was told to, not a refused library.
        if (o.result_only.empty()) {
            show_allocations(h.allocations(), 0, "while opening");
            show_service_calls(h);
        }
        if (!o.fail_alloc) throw;
        std::fflush(stdout);
        std::fprintf(stderr, "fxhost: the catalogue could not be obtained\n");
        return std::nullopt;
    }
}

// Each argument onto the list; what comes back is each as the report shows it.
std::vector<std::string> push_arguments(standin::args& list, const fx::func_entry& e,
                                        const call_options& o) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        shown.push_back(push_argument(list, o.args[i], fx::arg_type_of(e.arg_types, n), n, o.func));
    }
    return shown;
}

// --result-only: the call, then its result alone, or its status as an error.
exit_status call_for_result_only(const standin::module_view& v, int k, standin::args& list,
                                 standin::result& r, const call_options& o) {
    const fx::status s = v.impl(k)(list.get(), r.get());
    if (s != 0) {
        std::fprintf(stderr, "fxhost: %s returned status %s (%s)\n", o.func.c_str(),
                     hex_number(s, 8).c_str(), standin::status_name(s).c_str());
        return exit_status::failed;
    }
    print_result_only(r, o.result_only == "raw");
    return exit_status::success;
}

// What is about to be called, and on what.
void print_call(const standin::library& lib, const standin::module_view& v, int k,
                const std::vector<std::string>& shown, const call_options& o) {
    const bool growable = !o.no_grow;
    std::printf("library %s\n", lib.path().c_str());
    std::printf("function %s (catalogue entry %d of %d)\n", o.func.c_str(), k, v.count());
    for (std::size_t i = 0; i < shown.size(); ++i)
        std::printf("  argument %zu: %s\n", i + 1, shown[i].c_str());
    std::printf("result buffer: capacity %lld, %s, %s\n", static_cast<long long>(o.capacity),
                o.fixed ? "fixed length" : "length 0 on entry",
                !growable     ? "cannot grow"
                : o.fail_grow ? "growth refused"
                              : "growable");
}

// The call, and everything the host saw of it; `opened`: the allocations
// made before it.
void call_and_show(standin::host& h, const standin::module_view& v, int k, standin::args& list,
                   standin::result& r, std::size_t opened, bool growable) {
    h.clear_group_used();
    const fx::status s = v.impl(k)(list.get(), r.get());

    std::printf("\nstatus %s (%s)\n", hex_number(s, 8).c_str(), standin::status_name(s).c_str());
    show_result(r);
    show_messages(h);
    show_service_calls(h);
    show_allocations(h.allocations(), opened, "during the call");
    show_grows(r, growable);
    show_extension(h.ext.counters);
}

}  // namespace

exit_status run_call(const call_options& o) {
    standin::library lib = standin::library::load(o.lib);
    standin::host h;
    const standin::recording_scope recording(h);
    set_up_host(h, o);

    const std::optional<standin::module_view> v = open_for_call(h, lib, o);
    if (!v) return exit_status::failed;
    const std::size_t opened = h.allocations().size();

    const int k = function_index(*v, o.lib, o.func);
    const fx::func_entry& e = v->entry(k);
    check_count(e, o.args.size());

    standin::args list;
    const std::vector<std::string> shown = push_arguments(list, e, o);

    const bool growable = !o.no_grow;
    standin::result r(o.capacity, o.fixed ? o.capacity : 0, growable);
    r.fail_grow = o.fail_grow;

    if (!o.result_only.empty()) return call_for_result_only(*v, k, list, r, o);
    print_call(lib, *v, k, shown, o);
    call_and_show(h, *v, k, list, r, opened, growable);
    return exit_status::success;
}

}  // namespace fxhost
