// tuning.cpp - the POSIX layer's tuning in force (tuning.h).
#include "tuning.h"

namespace hexpry {

PosixTuning &PosixKnobs()
{
    static PosixTuning T;
    return T;
}

}  // namespace hexpry
