// Parameter table of the CB post-processor (module 15) and the derivations that
// its lifecycle shares.
#pragma once

#include <cstdint>

#include "cb/cb_struct.h"
#include "param/param_parser.h"

namespace zcb {

constexpr int kParamCount = 97;

// The module's descriptors with their destinations in `par`.
void param_table(cb_ctrl* par, module_param_desc (&table)[kParamCount]);

// Block length, ramp steps and the constants of one block length (320 for any
// length other than 160, 80 and 40).
void set_expander_block(cb_expander* e, uint16_t block);

}  // namespace zcb
