// The whole shared core in one include, for a source that uses all of it;
// each part is declared in its own header.
#ifndef VANTRIL_H
#define VANTRIL_H

#include "binary.h"
#include "boundary.h"
#include "continuous.h"
#include "draws.h"
#include "numeric.h"
#include "rules.h"
#include "runs.h"

#endif
