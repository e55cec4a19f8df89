// testhooks.cpp - the test hooks in force (testhooks.h).
#include "testhooks.h"

namespace hexpry {

TestHooks &Testing()
{
    static TestHooks H;
    return H;
}

int Backstop(int UsualMs)
{
    int Long = Testing().BackstopMs;
    return Long > 0 ? Long : UsualMs;
}

}  // namespace hexpry
