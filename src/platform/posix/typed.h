// typed.h - the names the user typed that are symbolic links.  The walk
// opens every file it found without following a link, so that a link
// swapped in after the listing is refused like a link the walk found; a
// name the user typed is followed, and is told apart by this record.
#pragma once

namespace posixdir {

// The walk looked up Path as a name the user typed, and it is a link.
// Throws std::bad_alloc when it cannot be recorded.
void TypedLink(const char *Path);

// Whether Path was recorded as such: it is to be followed.  Any thread.
bool IsTypedLink(const char *Path);

}  // namespace posixdir
