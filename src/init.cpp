// Library load and unload. The entry points are found by their exported
// names (no routines are registered).
#include "lifecycle.h"

#include <R_ext/Rdynload.h>

extern "C" void R_init_vantril(DllInfo*) { vantril::open_boundary(); }

extern "C" void R_unload_vantril(DllInfo*) { vantril::undo_switched_state(); }
