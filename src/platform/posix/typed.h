// typed.h - the names the user typed without wildcards at an argument's
// own level.  The walk hands such a name to the scan without looking it
// up, and the scan's open finds what it is: one lookup for each name, as
// `ls | xargs` passes thousands.  A file the walk found is opened without
// following a link, so that a link swapped in after the listing is
// refused like a link the walk found; a name the user typed is followed,
// and is told apart by this record.
#pragma once

namespace posixdir {

// The walk hands Path, a name the user typed, to the scan.  Throws
// std::bad_alloc when it cannot be recorded.
void Typed(const char *Path);

// Whether Path was recorded as such.  Any thread.
bool IsTyped(const char *Path);

}  // namespace posixdir
