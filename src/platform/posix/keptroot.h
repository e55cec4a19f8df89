// keptroot.h - the listing of the folder that consecutive arguments
// share.  `-d dir/*`, expanded by the shell, gives one exact name per
// file of dir, and each argument walks dir again: its listing is read
// once and reused while the arguments name that same folder and it is
// unchanged, so that thousands of names cost one listing, not one each.
// Only the walker's thread calls these.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "listing.h"

namespace posixdir {

// What the folder was when it was about to be read: which one it is and
// when it last changed, the test that a kept listing still holds.
struct RootStamp {
    bool Taken = false;  // the folder could be looked up
    bool Quiet = false;  // it had not changed for a while before
    dev_t Dev = 0;
    ino_t Ino = 0;
    long long Changed[4] = {0, 0, 0, 0};  // mtime and ctime, s and ns
};

// The kept listing of the walk's first directory Path, when Path names
// the folder it was read from, unchanged since; else null, and Stamp is
// what the caller passes to KeepRoot with the listing it reads instead.
std::shared_ptr<Listing> KeptRoot(const std::string &Path, RootStamp *Stamp);

// Keep L, just read for the walk's first directory, for the arguments
// that follow, where Stamp says it can be trusted and it fits the budget.
void KeepRoot(const std::shared_ptr<Listing> &L, const RootStamp &Stamp);

// Let the kept listing go: the run is short of memory.
void ForgetKept();

// The positions of the directories in L, in listing order, when L is the
// kept listing; else null.  For the subdirectory search, which would
// otherwise pass over every file of a big folder once per argument.
const std::vector<size_t> *KeptDirs(const Listing *L);

}  // namespace posixdir
