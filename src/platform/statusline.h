// statusline.h - the progress line's rules, shared by the layers with an
// engine (POSIX, Win32): when a line is erased, and how wide it may be.
// Each layer keeps only the terminal's width and its writes (its
// terminal.cpp); sys::ShowStatus is statusline.cpp.
#pragma once

#include <cstddef>

namespace hexpry {
namespace status {

// The widest line drawn, whatever the terminal's width.
const size_t WidestLine = 248;

// The layer's own.  Columns: the terminal's width, 0 when it is not known.
// Draw: put Len bytes of Text in place of the line shown before, at the
// start of the terminal's line, in a line Width wide at most (Len is at
// most Width); Len 0 takes the line away.
size_t Columns();
void Draw(const char *Text, size_t Len, size_t Width);

}  // namespace status
}  // namespace hexpry
