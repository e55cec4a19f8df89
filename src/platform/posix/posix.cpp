/*
 * posix - the platform layer for POSIX systems.
 *
 * Directory search: each directory is read once into a listing sorted by
 * the names' bytes (listing.cpp), so every run visits a tree in the same
 * order; under a descent the listing of the directory the walker is in
 * serves both its file search and its subdirectory search, and the
 * listings of the directories ahead are read while the walker is busy
 * (descent.cpp).  A name without wildcards is no search: it names that
 * one entry, byte for byte, looked up by itself.  Names that begin with
 * '.' count as hidden: only a pattern that begins with '.', or the name
 * typed exactly, finds them.  Only regular files and directories, as the
 * listing types them, come back: a symbolic link that the walk finds is
 * neither searched nor entered, and FIFOs, sockets and devices count as
 * system entries, so the scanner never opens a FIFO and waits on it.  The
 * one exception is a name the user typed without wildcards at the
 * argument's own level: a link there is followed, and a block device
 * there is searched like a file (a disk or a partition).
 */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../platform.h"
#include "messages.h"
#include "scanner.h"
#include "engine/sync.h"
#include "../wildmat.h"
#include "claims.h"
#include "descent.h"
#include "keptroot.h"
#include "listing.h"
#include "typed.h"

namespace {

using posixdir::Kind;
using posixdir::Listing;

/* One wildcard search: the listing it runs over and what it lets through. */
struct SearchState {
    std::shared_ptr<const Listing> L;
    size_t Next = 0;
    std::string NamePattern;
    bool Dirs = false;        /* directories come back too */
    bool Dots = false;        /* the pattern starts with '.': dot-names match */
    /* the positions of the listing's directories, where the search needs
       only those and they are at hand (keptroot.h); else null */
    std::shared_ptr<const std::vector<size_t>> Only;
};

/* Fill Ff with one entry found; 0, the result of a search that found one. */
int Found(struct ffblk *Ff, const char *Name, size_t Len, Kind K)
{
    Ff->ff_attrib = K == posixdir::KindDir ? FA_DIREC : 0;
    memcpy(Ff->ff_name, Name, Len);
    Ff->ff_name[Len] = '\0';
    return 0;
}

/* Whether a search that asked for Dirs lets an entry of kind K through,
   as a file (KindFile) or a directory. */
bool Wanted(Kind K, bool Dirs)
{
    return K == posixdir::KindFile || (K == posixdir::KindDir && Dirs);
}

/* Whether a path's text puts it below a folder called dev. */
bool BelowDev(const char *Path)
{
    return strncmp(Path, "dev/", 4) == 0 || strstr(Path, "/dev/") != nullptr;
}

/* Whether Path may name a device node by where it lies: below a folder
   called dev, by the text of Path and, for a relative one, of the current
   folder.  Opening a device can act on it (a watchdog is armed as it is
   opened, a tape rewinds as it is closed), and such a name is looked at
   before anything opens it; elsewhere the open itself tells what a name
   is.  The walker's thread. */
bool MayBeDevice(const std::string &Path)
{
    if (BelowDev(Path.c_str()))
        return true;
    if (Path[0] == '/')
        return false;
    /* the current folder, looked at once; one whose path cannot be had
       counts as one that may hold devices */
    static int Here = -1;
    if (Here < 0) {
        char Buf[4096];
        size_t Len = getcwd(Buf, sizeof Buf - 1) != nullptr ? strlen(Buf) : 0;
        if (Len > 0) {
            Buf[Len] = '/';
            Buf[Len + 1] = '\0';
        }
        Here = Len == 0 || BelowDev(Buf);
    }
    return Here != 0;
}

/* What a name the user typed leads to, links followed, a block device
   searched as a file.  False for what does not exist or is never
   searched.  A file search takes the name as it is: the scan's open
   tells a file from a folder, a FIFO or nothing, and passes over what
   it is not to search, so the name is looked up once (`ls | xargs`
   passes thousands).  A name that may be a device is looked up first,
   and so is "." or "..", a folder whose path the walk spells otherwise. */
bool TypedKind(const std::string &Path, const char *Name, bool Dirs, Kind *K)
{
    bool Dots = strcmp(Name, ".") == 0 || strcmp(Name, "..") == 0;
    if (!Dirs && !Dots && !MayBeDevice(Path)) {
        posixdir::Typed(Path.c_str());
        *K = posixdir::KindFile;
        return true;
    }
    struct stat St;
    if (stat(Path.c_str(), &St) != 0)
        return false;
    if (S_ISREG(St.st_mode) || S_ISBLK(St.st_mode)) {
        if (!Dirs)
            posixdir::Typed(Path.c_str());
        *K = posixdir::KindFile;
    }
    else if (S_ISDIR(St.st_mode))
        *K = posixdir::KindDir;
    else
        return false;
    return true;
}

/* The kind of the entry called exactly Name in a listing (sorted by the
   names' bytes); false when it holds none. */
bool ListedKind(const Listing &L, const char *Name, Kind *K)
{
    size_t Lo = 0;
    size_t Hi = L.Size();
    while (Lo < Hi) {
        size_t Mid = Lo + (Hi - Lo) / 2;
        int Cmp = strcmp(L.Name(Mid), Name);
        if (Cmp == 0) {
            *K = L.KindAt(Mid);
            return true;
        }
        if (Cmp < 0)
            Lo = Mid + 1;
        else
            Hi = Mid;
    }
    return false;
}

/* The kind of Path's entry as the walk would find it, links not followed:
   for a level whose listing is not at hand. */
bool FoundKind(const std::string &Path, Kind *K)
{
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0)
        return false;
    if (S_ISREG(St.st_mode))
        *K = posixdir::KindFile;
    else if (S_ISDIR(St.st_mode))
        *K = posixdir::KindDir;
    else
        return false;
    return true;
}

/* A last component without wildcards names exactly that entry, byte for
   byte.  At the argument's own level it is looked up by itself, never by
   listing its folder, so a name costs the same in a folder of any size;
   it is what the user typed, so a link is followed and a block device is
   searched.  Below it, under a descent, the walk finds the name in the
   listing it reads anyway, and a link there is skipped like any other. */
int FindExact(const std::string &Dir, const char *Name, struct ffblk *Ff, bool Dirs)
{
    size_t Len = strlen(Name);
    if (Len >= sizeof Ff->ff_name)
        return 1;
    Kind K;
    bool Exists;
    std::shared_ptr<const Listing> L;
    if (posixdir::Depth() <= 1) {
        Exists = TypedKind(Dir + Name, Name, Dirs, &K);
    } else {
        L = posixdir::Current(Dir);
        Exists = L ? ListedKind(*L, Name, &K) : FoundKind(Dir + Name, &K);
    }
    if (!Exists || !Wanted(K, Dirs))
        return 1;
    Found(Ff, Name, Len, K);
    if (L && K == posixdir::KindFile && !Dirs)
        posixdir::Claim(L, Ff->ff_name, Len);
    return 0;
}

/* The walk cannot hold a listing whole.  The first time, what the run
   holds for the files handed over already (the engine's buffers, threads
   and reports, and the listing kept for the next argument) is written
   and given back, and the caller tries again; the
   second time the run cannot go on: it ends, after every report already
   found, with the message and status 1.  Never a folder read as empty. */
void ShortOfMemory(bool Retried)
{
    posixdir::ForgetKept();
    scanFlush();
    posixdir::LetGoSpent();
    if (Retried)
        platEnd(1, MSG_NO_MEMORY, 0);
}

/* The listing of the directory Dir for a search in it. */
std::shared_ptr<const Listing> SearchListing(const std::string &Dir)
{
    /* the directory the walker is in has been listed already */
    std::shared_ptr<const Listing> L = posixdir::Current(Dir);
    if (L)
        return L;
    for (bool Retried = false;; Retried = true) {
        try {
            std::shared_ptr<Listing> Read = posixdir::ReadListing(Dir, false);
            if (!Read->Short) {
                posixdir::SayUnreadable(*Read);
                return Read;
            }
        } catch (const std::bad_alloc &) {
        }
        ShortOfMemory(Retried);
    }
}

/* The file about to be handed to the scan was found in L: it is to be
   opened there. */
void ClaimIn(const std::shared_ptr<const Listing> &L, const char *Name, size_t Len)
{
    for (bool Retried = false;; Retried = true) {
        try {
            posixdir::Claim(L, Name, Len);
            return;
        } catch (const std::bad_alloc &) {
            ShortOfMemory(Retried);
        }
    }
}

/* Copy the next entry the search lets through into Ff; 1 when there was
   none left, and the search state is released.  A name that begins with
   '.' matches only a pattern that begins with '.', as in the shell; the
   listing never holds "." and "..". */
int Deliver(struct ffblk *Ff)
{
    SearchState *S = static_cast<SearchState *>(Ff->ff_reserved);
    if (S == nullptr)
        return 1;
    size_t End = S->Only != nullptr ? S->Only->size() : S->L->Size();
    while (S->Next < End) {
        size_t I = S->Next++;
        if (S->Only != nullptr)
            I = (*S->Only)[I];
        const char *Name = S->L->Name(I);
        Kind K = S->L->KindAt(I);
        if ((Name[0] == '.') != S->Dots || !Wanted(K, S->Dirs) ||
            !wildmatch(S->NamePattern.c_str(), Name))
            continue;
        size_t Len = strlen(Name);
        if (Len >= sizeof Ff->ff_name)
            continue;
        Found(Ff, Name, Len, K);
        if (K == posixdir::KindFile && !S->Dirs)
            ClaimIn(S->L, Ff->ff_name, Len);
        return 0;
    }
    delete S;
    Ff->ff_reserved = nullptr;
    return 1;
}

} // namespace

extern "C" int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib)
{
    Ff->ff_reserved = nullptr;
    Ff->ff_attrib = 0;
    Ff->ff_ftime = 0;
    Ff->ff_fdate = 0;
    Ff->ff_fsize = 0;
    Ff->ff_name[0] = '\0';

    const char *Slash = strrchr(Pattern, '/');
    const char *NamePattern = Slash != nullptr ? Slash + 1 : Pattern;
    if (*NamePattern == '\0')
        return 1;
    bool Dirs = (Attrib & FA_DIREC) != 0;
    if (strpbrk(NamePattern, "*?") == nullptr) {
        for (bool Retried = false;; Retried = true) {
            try {
                return FindExact(std::string(Pattern, size_t(NamePattern - Pattern)),
                                 NamePattern, Ff, Dirs);
            } catch (const std::bad_alloc &) {
                ShortOfMemory(Retried);
            }
        }
    }
    SearchState *S = nullptr;
    std::string Dir;
    for (bool Retried = false; S == nullptr; Retried = true) {
        try {
            S = new SearchState;
            Dir.assign(Pattern, size_t(NamePattern - Pattern));
            S->NamePattern = NamePattern;
        } catch (const std::bad_alloc &) {
            delete S;
            S = nullptr;
            ShortOfMemory(Retried);
        }
    }
    S->L = SearchListing(Dir);
    S->Dirs = Dirs;
    S->Dots = NamePattern[0] == '.';
    /* The walk searches for subdirectories with Dirs set once per
       argument, and throws away the files such a search also finds: over
       the folders that consecutive arguments share, only their
       directories are looked at, so that thousands of names in one big
       folder do not pass over all its files once each. */
    if (Dirs && posixdir::Depth() >= 1)
        S->Only = posixdir::KeptDirs(S->L.get());
    Ff->ff_reserved = S;
    return Deliver(Ff);
}

extern "C" int findnext(struct ffblk *Ff)
{
    return Deliver(Ff);
}

extern "C" int platDirEnter(const char *Drive, const char *Dir)
{
    (void)Drive;
    for (bool Retried = false;; Retried = true) {
        try {
            std::string Path = Dir;
            if (!Path.empty() && Path.back() != '/')
                Path += '/';
            return posixdir::Enter(Path) ? 1 : 0;
        } catch (const std::bad_alloc &) {
            ShortOfMemory(Retried);
        }
    }
}

extern "C" void platDirLeave(void)
{
    posixdir::Leave();
}
