// descriptors.h - the descriptors the run holds and gives back by itself:
// files being scanned and folders being read or held for the opens in
// them, each counted from just before its open.
//
// An open that finds no descriptor free (EMFILE, ENFILE) is no failure
// while the run holds one it will give back, or gave one back since the
// open was tried: the open waits (AwaitDescriptor) and tries again.  Only
// when the run held none, gave none back meanwhile, and a few short naps
// free none either is the limit one the run cannot reach.
#pragma once

namespace posixdir {

// Before an open: it is counted from here, and a give-back after this
// point lets a failed open try again.
void TookDescriptor();
// The open just counted failed.
void UntookDescriptor();
// A descriptor counted by TookDescriptor was closed.
void GaveDescriptor();
// After an open failed with EMFILE or ENFILE: wait until trying again may
// succeed; false when nothing the run holds will free one.
bool AwaitDescriptor();

// The calling thread has taken a descriptor table of its own (a scanner).
void MarkOwnTable();
bool InOwnTable();
// Close Fd, a descriptor of the table every other thread shares, counted
// by TookDescriptor: at once in a thread of that table, else later, by
// the next thread of that table to call CloseDeferred.
void CloseShared(int Fd);
void CloseDeferred();

// Before the run's first thread: have the descriptor table hold every
// descriptor the run may use at once (the limit allowing), so that it
// never grows while threads share it.
void ReserveTable();

// Folders whose descriptors the walk holds for the opens in them (the
// files it found there, its subfolders): at most FolderShare() at once,
// a share of the limit that leaves the scanners and the walk's own
// listings room.  Below it (a small ulimit -n) none is held, and each
// open in a folder opens the folder again for its duration.
int FolderShare();
// Take a place among them; false when all are taken.
bool TakeFolderPlace();
void GiveFolderPlace();

}  // namespace posixdir
