// descent.h - the walker's descent chain on POSIX, and the listings of
// the directories ahead of it.
//
// Each directory the walker enters is listed once: that listing serves
// both the level's file search and its subdirectory search.  While the
// walker is busy, a few threads of the run list the directories it will
// enter next, in the order it will enter them, and hand the listings
// back as it gets there: started when a walk first finds subdirectories
// (as many as the tuning says, else as the CPUs allow), and joined when
// the walker leaves the walk's first directory.  Only the walker's
// thread calls these, except CountIdleScanners, which the engine's file
// access calls from any thread.
#pragma once

#include <memory>
#include <string>

#include "listing.h"

namespace posixdir {

// The walker enters the directory Path (as it spells it: "" for the
// current directory, else ending in '/').  Its listing, or null when
// that directory is already on the descent chain (same device and inode:
// bind mounts can loop) and must not be entered.
std::shared_ptr<const Listing> Enter(const std::string &Path);

// The walker leaves the directory it entered last.
void Leave();

// The walker is done with What: a read-ahead thread frees it, where the
// walk has them, so that the walker never waits on the allocator for
// memory that a reader took.
void Bury(std::shared_ptr<const void> What);

// How many directories the chain holds.
size_t Depth();

// The listing of the directory the walker is in when its path is Path,
// else null.
std::shared_ptr<const Listing> Current(const std::string &Path);

// How many directories the walk may hold open at once: the walker's one,
// one for each read-ahead thread the tuning or the CPUs allow, and the
// folders held for the opens in them.
int WalkDescriptors();

// The engine found the tree cold: list ahead with up to Listers threads
// that always read, in this walk and the next.
void Widen(int Listers);
// For the tests: the listers the walks were widened to (0: never since
// the last ForgetWidened), and the widening undone for the walks to come.
int WidenedTo();
void ForgetWidened();

// Count the engine's scanning threads that sleep: Delta +1 as one goes
// to sleep, -1 as it wakes.  The readers that read only while scanners
// are idle read the count; nothing of the engine is called from here.
void CountIdleScanners(int Delta);

}  // namespace posixdir
