// tuning.cpp - the engine's tuning in force (tuning.h).
#include "tuning.h"

namespace hexpry {

EngineTuning &Tuning()
{
    static EngineTuning T;
    return T;
}

}  // namespace hexpry
