// Linked into the DLL alone.
//
// OpenSSL registers its clean-up with _onexit. MinGW leaves that function to the system's C runtime, which would call
// the handler when the process ends, long after the DLL may have been unloaded. atexit keeps a list for each module.
#include <stdlib.h>

_onexit_t __wrap__onexit(_onexit_t handler) { return atexit((void (*)(void))handler) == 0 ? handler : NULL; }
