// The parts of the document that are not record tables: the routines' C
// forms, the services, the codes, the fixed values of the identification
// data and the catalogues of the built libraries.
#pragma once

namespace fxinterface {

void routines();
void services_table();
void codes();
void fixed_values();
// Loads the built libraries as a host does; throws what the loader throws.
void catalogues();

}  // namespace fxinterface
