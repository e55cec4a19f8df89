// tuning.cpp - the tuning in force (tuning.h), read by the engine and by
// the platform layers' walk.
#include "tuning.h"

namespace hexpry {

EngineTuning &Tuning()
{
    static EngineTuning T;
    return T;
}

int Backstop(int UsualMs)
{
    int Long = Tuning().BackstopMs;
    return Long > 0 ? Long : UsualMs;
}

}  // namespace hexpry
