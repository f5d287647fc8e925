// The host services fxhsum uses: the math-error handler it publishes, and the
// out-of-memory report of its dispatcher.
#include "frame/stubs.S"

svc_stub svc_matherr, 1, 2
svc_stub svc_out_of_memory, 39, 4
