// A digest extension that records nothing, for measuring what a library's
// own code costs: no registry, no lock, no checks beyond what keeps it safe
// to call correctly. The platform's SHA-256 algorithm is fetched once (once
// per thread natively, see platform_sha256.cpp); every object gets a fresh
// hash context of its own.
#pragma once

#include "frame/records.hpp"

namespace standin {

// The extension's load entry, as a provider service holds it. It answers
// every load with its one provider and ignores the name and user value.
fx::load_fn lean_loader();

// Makes that provider service load the lean extension from now on, in place
// of the recording one (whose controls and counters then see nothing).
void use_lean_extension(fx::provider_service& service);

}  // namespace standin
