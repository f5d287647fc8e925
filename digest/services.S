// The host services fxdigest uses.
#include "frame/stubs.S"

svc_stub svc_matherr
svc_stub svc_message
svc_stub svc_ext_unavailable
svc_stub svc_out_of_memory
