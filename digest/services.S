// The host services fxdigest uses.
#include "frame/stubs.S"

svc_stub svc_matherr, 1, 2
svc_stub svc_message, 39, 89
svc_stub svc_ext_unavailable, 39, 70
svc_stub svc_out_of_memory, 39, 4
