// Library load and unload. The routines of vantril_routines.h are registered
// with their numbers of arguments, so that R refuses a .Call with too few or
// too many. Dynamic lookup is off: a routine is found only by its registered
// name, as .Call("kritbinomial2", ..., PACKAGE = "vantril") names it.
#include "core_entries.h"
#include "core_seeding.h"
#include "utils_boundary.h"
#include "vantril_routines.h"

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#define VANTRIL_DECLARE(name, n) extern "C" SEXP name(VANTRIL_ARGS_##n);
VANTRIL_ROUTINES(VANTRIL_DECLARE)

namespace {
#define VANTRIL_SIMULATION(name, n, family, kind, factors) \
  {#name, reinterpret_cast<DL_FUNC>(&vantril::family<vantril::outcome::kind, factors>), n},
#define VANTRIL_ENTRY(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n},
const R_CallMethodDef call_routines[] = {
    VANTRIL_SIMULATIONS(VANTRIL_SIMULATION) VANTRIL_ROUTINES(VANTRIL_ENTRY){NULL, NULL, 0}};
}  // namespace

extern "C" void R_init_vantril(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  vantril::open_boundary();
}

extern "C" void R_unload_vantril(DllInfo*) { vantril::undo_switched_state(); }
