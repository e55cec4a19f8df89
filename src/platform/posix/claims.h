// claims.h - the folders of the files the walk has handed to the scan,
// kept until each of those files has been opened and closed, so that a
// file is opened in the very folder it was listed in (Listing::OpenIn)
// however long after the walker moved on, and never through a folder
// swapped for a link since.  The listing goes with each file through the
// engine (sys::TakeFound, File::Found), so nothing is looked up by path.
#pragma once

#include <memory>

#include "listing.h"

namespace posixdir {

// The walk found the file Name (Len bytes) in L and hands its path (L's
// path and the name) to the scan next: L is held until the scan is done
// with it.  Name is the walk's copy, unchanged until the file is handed
// over.  The walker's thread.  Throws std::bad_alloc when it cannot be
// recorded.
void Claim(const std::shared_ptr<const Listing> &L, const char *Name, size_t Len);

// The listing claimed for the file Path being handed over now, and in
// *Name the last component of Path; null where there is none (a name
// the user typed): the claim is taken only by the very path it was
// made for.  The walker's thread, once per claim.
const Listing *TakeClaim(const char *Path, const char **Name);

// One file claimed in L is done with: opened and closed, or not to be
// opened.  Any thread; L is not to be touched after.
void Release(const Listing *L);

// Let go at once of every listing whose claims are spent, and of the
// folders' descriptors with them, rather than a couple at a time as the
// walker claims anew: for a walk short of memory, once the scan has
// written out and closed every file it was handed.  The walker's thread.
void LetGoSpent();

}  // namespace posixdir
