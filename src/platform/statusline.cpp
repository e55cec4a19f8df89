// statusline.cpp - the progress line's rules: it is cut to one column
// less than the terminal's width, so that it never wraps (a wrapped line
// could not be taken back), and it is erased only when one is shown, so
// that a run that showed none writes nothing to standard error.
#include "statusline.h"

#include <string.h>

#include <atomic>

#include "engine/system.h"

namespace hexpry {

namespace {

const size_t UnknownColumns = 80;

std::atomic<bool> Shown{false};

size_t Width()
{
    size_t Cols = status::Columns();
    size_t W = (Cols > 0 ? Cols : UnknownColumns) - 1;
    return W < status::WidestLine ? W : status::WidestLine;
}

}  // namespace

namespace sys {

void ShowStatus(const char *Text)
{
    size_t Len = strlen(Text);
    if (Len == 0) {
        if (Shown.exchange(false))
            status::Draw(Text, 0, Width());
        return;
    }
    size_t W = Width();
    status::Draw(Text, Len < W ? Len : W, W);
    Shown.store(true);
}

}  // namespace sys
}  // namespace hexpry
