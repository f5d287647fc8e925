// The host services fxhsum uses: the math-error handler it publishes, and the
// out-of-memory report of its dispatcher.
#include "frame/stubs.S"

svc_stub svc_matherr
svc_stub svc_out_of_memory
