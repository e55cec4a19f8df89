// listing.h - one directory's entries as the POSIX layer keeps them: read
// once with getdents64, typed from the listing itself, sorted by their
// bytes, and their names held in one arena.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace posixdir {

// What an entry is, as the listing says (lstat only where it does not).
// Other kinds (FIFOs, sockets, character devices) are never kept.
enum Kind : unsigned char { KindFile, KindDir, KindLink, KindBlock };

class Listing : public std::enable_shared_from_this<Listing> {
public:
    Listing();
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing();

    std::string Path;     // as the walker spells it: "" or ending in '/'
    // The listing of the folder the user typed that this one was found
    // under; null for that folder itself.
    std::shared_ptr<const Listing> Root;
    // Files found here and handed to the scan (claims.h), counted by the
    // walker alone, and those of them the scan is done with, counted by
    // the scanners: apart, so that the walker's count per file and the
    // scanners' never share a line; whether the claims hold the listing.
    alignas(64) mutable long Handed = 0;
    mutable bool InClaims = false;
    alignas(64) mutable std::atomic<long> Done{0};
    bool Opened = false;  // the directory could be opened
    int Error = 0;        // why it could not be opened or read whole
                          // (errno), where that is worth a word: not
                          // for one that vanished or turned into a link
    bool Known = false;   // Dev and Ino say which directory it is
    bool Short = false;   // entries were left out for want of memory:
                          // the listing is not to be used as it is
    dev_t Dev = 0;
    ino_t Ino = 0;

    size_t Size() const { return Names.size(); }
    const char *Name(size_t I) const { return Names[I]; }
    Kind KindAt(size_t I) const { return Kind(Names[I][-1]); }
    // Memory held for the entries, in bytes.
    size_t Bytes() const { return Held + Names.capacity() * sizeof(char *); }

    // Make room for names that take Bytes here (each its length plus 2);
    // false when there was no memory for them.
    bool Expect(size_t Bytes);
    // Keep an entry, once Expect has made room for it; false when there
    // was no memory for it.
    bool Add(const char *Name, size_t Length, Kind K);
    // Put the entries in byte-wise name order.
    void Sort();

    // Open the entry Name of this very directory, never through a link:
    // relative to the directory's descriptor where the listing holds one,
    // else from the typed folder's held descriptor along the walk's path
    // through no link (openat2 with RESOLVE_NO_SYMLINKS), else relative
    // to the directory opened again by its path once it is
    // seen to be this one, and where no second descriptor can be had, by
    // the whole path, kept only if it is the entry the directory shows.
    // Flags are open(2)'s, O_NOFOLLOW and O_CLOEXEC added.  -1 on failure
    // with errno; ELOOP where what stands there now is a link or another
    // directory's entry (swapped since the listing), EMFILE or ENFILE
    // when no descriptor was free.
    int OpenIn(const char *Name, int Flags) const;
    // The same for a thread with a descriptor table of its own, where the
    // listing's descriptor is not: Name is opened from the typed folder
    // (opened again by its path in that table, once, and seen to be that
    // folder), along the walk's path, through no link (openat2 with
    // RESOLVE_NO_SYMLINKS; the walk's names hold no "..", so it stays
    // beneath); where the kernel has no openat2, in this directory opened
    // again by its path.
    int OpenInOwnTable(const char *Name, int Flags) const;
    // Hold the directory's descriptor Fd for the opens in it, if the
    // run's share of held folders allows; else close it.  Where the
    // kernel has openat2 only the typed folder is held, and the opens
    // below it are made from there.
    void Hold(int Fd);

private:
    // Each name is stored as its kind, its bytes and a NUL, in chunks
    // sized for what each getdents64 returned; Names point at the bytes.
    std::vector<std::unique_ptr<char[]>> Chunks;
    size_t ChunkUsed = 0;
    size_t ChunkSize = 0;
    size_t Held = 0;
    std::vector<const char *> Names;
    // The directory's descriptor while the listing holds one, else -1;
    // taken on demand by the first open that needs it.
    mutable std::atomic<int> Fd{-1};
    int Reopen() const;
    int FromRoot(int Dir, const char *Name, int Flags) const;
    bool BelowRoot(const Listing &R, const char *Name, std::string &Rel) const;
    int InReopened(const char *Name, int Flags, bool MayHold) const;
    int ByWholePath(int Dir, const char *Name, int Flags) const;
};

// Read the directory Path as the walker spells it ("" is the current
// directory; a non-empty one ends in '/').  Found: the walk found the
// directory in Parent's listing, and it is opened there (Parent->OpenIn),
// so that neither a link swapped in for it nor one swapped in for a
// folder above it is followed: such a directory comes back with Opened
// false and no Error.  A directory typed by the user is opened by its
// path, links followed.  A directory that cannot be
// opened or read gives a listing with Opened false or fewer entries;
// when descriptors run out (EMFILE, ENFILE) the open waits and tries
// again.  One that could not keep every entry for want of memory has
// Short set.  Throws std::bad_alloc when not even the listing can be had.
std::shared_ptr<Listing> ReadListing(const std::string &Path, bool Found,
                                     const Listing *Parent = nullptr);

// Say on standard error that the directory of L could not be listed or
// entered, and why, where L->Error holds a reason worth a word.
void SayUnreadable(const Listing &L);

// How many directories the process has read so far, for the tests that
// show which work costs a listing and which does not.
unsigned long ListingsRead();

// How many listings the process holds, at most, since the last reset: for
// the tests that show a walk lets go of the folders it has passed.
unsigned long ListingsPeak();
void ResetListingsPeak();

}  // namespace posixdir
