// Library load and unload. The routines of routines.h are registered with
// their numbers of arguments, so that R refuses a .Call with too few or too
// many; dynamic lookup stays on, and callers that name a routine as a string
// with PACKAGE = "vantril" find it as before.
#include "lifecycle.h"
#include "routines.h"

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#define VANTRIL_DECLARE(name, n) extern "C" SEXP name(VANTRIL_ARGS_##n);
VANTRIL_ROUTINES(VANTRIL_DECLARE)

namespace {
#define VANTRIL_ENTRY(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n},
const R_CallMethodDef call_routines[] = {VANTRIL_ROUTINES(VANTRIL_ENTRY){NULL, NULL, 0}};
}  // namespace

extern "C" void R_init_vantril(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  vantril::open_boundary();
}

extern "C" void R_unload_vantril(DllInfo*) { vantril::undo_switched_state(); }
