// A stand-in processor, so that a library can be bound as it would be on
// another processor, and each of fxhsum's MD5 engines reached on one
// machine: natively, where the kernel offers CPUID faulting, cpuid is made
// to fault and a handler of the host's answers it as the stand-in. The
// library binds as it would there; nothing of it is changed. fxhost check
// runs each engine's groups so, in a child process of its own; the library
// tests bind so for the engine's own paths.
//
// On Windows, and under Wine, no such faulting is offered.
#pragma once

#include <string>

#include "md5/engine_choice.hpp"

namespace standin {

// The processor, as cpuid describes it, on which the rule gives e, made from
// the real one: for the AVX-512VL engine the first processor of the rule's
// list (its vendor and signature, the real features); for the scalar one the
// real processor under a vendor the rule does not know, so that its
// AVX-512 registers stay there to show which engine ran.
fx::cpu_flags stand_in_for(fx::md5_engine e, const fx::cpu_flags& real);

// Empty when this system can make cpuid fault, else why not.
std::string cpuid_faulting_missing();

// From here on cpuid faults in this thread and the threads it starts, and is
// answered as `as` (a leaf the rule does not read as the processor answered
// it before). Empty on success, else why not. Not for a process with other
// threads running: theirs keep answering natively.
std::string answer_cpuid_as(const fx::cpu_flags& as);

// cpuid answers natively again in this thread, and other faults are handled
// as before.
void answer_cpuid_natively();

// cpuid answered as stand_in_for(e, the real processor), and found to give e
// by the rule: a kernel or hypervisor that takes the request but goes on
// answering natively would have the other engine checked twice. Empty on
// success, else why not (and cpuid answers natively again).
std::string answer_cpuid_for(fx::md5_engine e);

}  // namespace standin
