// The work done when R loads and unloads the library (init.cpp).
#ifndef VANTRIL_LIFECYCLE_H
#define VANTRIL_LIFECYCLE_H

namespace vantril {

// Makes the continuation token that guarded R calls unwind through.
void open_boundary();
// Gives the process back a generator state that vantril_initstate() replaced.
void undo_switched_state();

}  // namespace vantril

#endif
