// listing.h - one directory's entries as the POSIX layer keeps them: read
// once with getdents64, typed from the listing itself, sorted by their
// bytes, and their names held in one arena.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace posixdir {

// What an entry is, as the listing says (lstat only where it does not).
// Other kinds (FIFOs, sockets, character devices) are never kept.
enum Kind : unsigned char { KindFile, KindDir, KindLink, KindBlock };

class Listing {
public:
    bool Opened = false;  // the directory could be opened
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

private:
    // Each name is stored as its kind, its bytes and a NUL, in chunks
    // sized for what each getdents64 returned; Names point at the bytes.
    std::vector<std::unique_ptr<char[]>> Chunks;
    size_t ChunkUsed = 0;
    size_t ChunkSize = 0;
    size_t Held = 0;
    std::vector<const char *> Names;
};

// Read the directory Path as the walker spells it ("" is the current
// directory; a non-empty one ends in '/').  Found: the walk found the
// directory's last component in its parent, so it is not entered when it
// has turned into a symbolic link since; Parent, where given, is the
// listing it was found in, and a directory whose own parent is not that
// one (a folder on its path was swapped for a link since) is not read
// either: both come back with Opened false.  A directory that cannot be
// opened or read gives a listing with Opened false or fewer entries;
// when descriptors run out (EMFILE, ENFILE) the open waits and tries
// again.  One that could not keep every entry for want of memory has
// Short set.  Throws std::bad_alloc when not even the listing can be had.
std::shared_ptr<Listing> ReadListing(const std::string &Path, bool Found,
                                     const Listing *Parent = nullptr);

// How many directories the process has read so far, for the tests that
// show which work costs a listing and which does not.
unsigned long ListingsRead();

}  // namespace posixdir
