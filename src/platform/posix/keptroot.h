// keptroot.h - the listings of the folder that consecutive arguments
// share, and of the folders below it.  `-d dir/*`, expanded by the shell,
// gives one exact name per file of dir, and each argument walks dir and
// every folder below it again: their listings are read once and reused
// while the arguments name that same folder and each folder is unchanged,
// so that thousands of names cost one listing of each folder, not one
// each.  Only the walker's thread calls these.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "listing.h"

namespace posixdir {

// What a folder was when it was about to be read: which one it is and
// when it last changed, the test that a kept listing still holds.
struct RootStamp {
    bool Taken = false;  // the folder could be looked up
    bool Quiet = false;  // it had not changed for a while before
    dev_t Dev = 0;
    ino_t Ino = 0;
    long long Changed[4] = {0, 0, 0, 0};  // mtime and ctime, s and ns
    int Watch = -1;  // the kernel reports its changes (keptwatch.h)
};

// The kept listing of the walk's first directory Path, when Path names
// the folder it was read from, unchanged since; else null, and Stamp is
// what the caller passes to KeepRoot with the listing it reads instead.
// A walk whose first directory comes back kept reuses the folders below
// it too (KeptBelow); any other walk keeps nothing below it.
std::shared_ptr<Listing> KeptRoot(const std::string &Path, RootStamp *Stamp);

// Keep L, just read for the walk's first directory, for the arguments
// that follow, where Stamp says it can be trusted and it fits the budget.
void KeepRoot(const std::shared_ptr<Listing> &L, const RootStamp &Stamp);

// Whether the walk reuses the listings below its kept first directory:
// it came back kept, and Parent, the walker's directory, lies under it.
bool Reusing(const Listing *Parent);

// Under a reusing walk (Reusing(Parent)), the kept listing of the
// subdirectory Path of Parent, when it is the folder it was read from,
// unchanged since; else null, and Stamp is what the caller passes to
// KeepBelow with the listing it reads instead.
std::shared_ptr<Listing> KeptBelow(const std::string &Path, RootStamp *Stamp);

// Keep L, a folder below the kept first directory that the walker has just
// read, as KeepRoot does; false when it is not kept because the budget is
// spent (the walk then lists ahead of the walker as usual).
bool KeepBelow(const std::shared_ptr<Listing> &L, const RootStamp &Stamp);

// Let every kept listing go: the run is short of memory.
void ForgetKept();

// The positions of the directories in L, in listing order, when L is a
// kept listing; else null.  For the subdirectory search, which would
// otherwise pass over every file of a big folder once per argument; it
// holds them for as long as it runs, kept listings let go or not.
std::shared_ptr<const std::vector<size_t>> KeptDirs(const Listing *L);

}  // namespace posixdir
