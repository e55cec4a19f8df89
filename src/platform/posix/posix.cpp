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
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <set>
#include <string>

#include "../platform.h"
#include "messages.h"
#include "engine/sync.h"
#include "../wildmat.h"
#include "descent.h"
#include "interrupts.h"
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

/* What a name the user typed leads to, looked up by itself: links
   followed, a block device searched as a file.  False for what does not
   exist or is never searched. */
bool TypedKind(const std::string &Path, Kind *K)
{
    struct stat St;
    if (stat(Path.c_str(), &St) != 0)
        return false;
    if (S_ISREG(St.st_mode) || S_ISBLK(St.st_mode)) {
        struct stat Link;
        if (lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode))
            posixdir::TypedLink(Path.c_str());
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
    if (posixdir::Depth() <= 1) {
        Exists = TypedKind(Dir + Name, &K);
    } else {
        std::shared_ptr<const Listing> L = posixdir::Current(Dir);
        Exists = L ? ListedKind(*L, Name, &K) : FoundKind(Dir + Name, &K);
    }
    if (!Exists || !Wanted(K, Dirs))
        return 1;
    return Found(Ff, Name, Len, K);
}

/* The walk cannot hold a listing whole.  The first time, what the run
   holds for the files handed over already (the engine's buffers, threads
   and reports) is written and given back, and the caller tries again; the
   second time the run cannot go on: it ends, after every report already
   found, with the message and status 1.  Never a folder read as empty. */
void ShortOfMemory(bool Retried)
{
    platFlush();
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
            if (!Read->Short)
                return Read;
        } catch (const std::bad_alloc &) {
        }
        ShortOfMemory(Retried);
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
    while (S->Next < S->L->Size()) {
        size_t I = S->Next++;
        const char *Name = S->L->Name(I);
        Kind K = S->L->KindAt(I);
        if ((Name[0] == '.') != S->Dots || !Wanted(K, S->Dirs) ||
            !wildmatch(S->NamePattern.c_str(), Name))
            continue;
        size_t Len = strlen(Name);
        if (Len >= sizeof Ff->ff_name)
            continue;
        return Found(Ff, Name, Len, K);
    }
    delete S;
    Ff->ff_reserved = nullptr;
    return 1;
}

/* The typed names that are links, few as the command line is short. */
struct TypedLinks {
    hexpry::Mutex Mu;
    std::set<std::string> Paths;
};

/* Made once and never destroyed: workers may ask at exit. */
TypedLinks &Typed()
{
    static TypedLinks *T = new TypedLinks;
    return *T;
}

} // namespace

void posixdir::TypedLink(const char *Path)
{
    TypedLinks &T = Typed();
    std::lock_guard<hexpry::Mutex> G(T.Mu);
    T.Paths.insert(Path);
}

bool posixdir::IsTypedLink(const char *Path)
{
    TypedLinks &T = Typed();
    std::lock_guard<hexpry::Mutex> G(T.Mu);
    try {
        return T.Paths.count(Path) != 0;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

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
    Ff->ff_reserved = S;
    return Deliver(Ff);
}

extern "C" int findnext(struct ffblk *Ff)
{
    return Deliver(Ff);
}

/* Whatever thread wrote to the closed pipe: nothing is flushed, since
   the reader is gone. */
static void ReaderGone(int Sig)
{
    (void)Sig;
    platEnd(1, nullptr, PLAT_END_NOFLUSH);
}

/* Only write(2), sigaction, sigprocmask, raise and _exit once stdio is
   done with, so that a signal handler may call it with PLAT_END_NOFLUSH. */
extern "C" void platEnd(int Status, const char *Message, int How)
{
    if ((How & PLAT_END_NOFLUSH) == 0)
        fflush(stdout);
    if (Message != nullptr) {
        int Fd = (How & PLAT_END_ERROR) != 0 ? STDERR_FILENO : STDOUT_FILENO;
        size_t Left = strlen(Message);
        while (Left > 0) {
            ssize_t N = write(Fd, Message, Left);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                break;
            Message += N;
            Left -= size_t(N);
        }
    }
    if (Status < 0) {
        int Sig = -Status;
        struct sigaction Default;
        memset(&Default, 0, sizeof Default);
        Default.sa_handler = SIG_DFL;
        sigemptyset(&Default.sa_mask);
        sigaction(Sig, &Default, nullptr);
        sigset_t Only;
        sigemptyset(&Only);
        sigaddset(&Only, Sig);
        pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
        raise(Sig);
        /* a signal whose default is not to end the process */
        Status = 128 + Sig;
    }
    _exit(Status);
}

/* Under a limit on the address space or the data segment (ulimit -v,
   ulimit -d) the C library's habit of giving each thread a heap of its
   own, each reserving 64 MiB of address space, uses the limit up while
   little memory is in use, and allocations fail in the walk and the
   scanners.  Then the threads share the one main heap; without a limit
   they keep their own, which measures faster. */
static void FitHeapsToLimits(void)
{
#ifdef M_ARENA_MAX
    struct rlimit Space;
    struct rlimit Data;
    bool Limited =
        (getrlimit(RLIMIT_AS, &Space) == 0 && Space.rlim_cur != RLIM_INFINITY) ||
        (getrlimit(RLIMIT_DATA, &Data) == 0 && Data.rlim_cur != RLIM_INFINITY);
    if (Limited)
        mallopt(M_ARENA_MAX, 1);
#endif
}

/* A standard stream that the caller closed (`>&-`) would be taken by the
   first file the run opens: the report would be written at a file that a
   worker is reading and closing.  Each closed one is held by /dev/null
   opened for reading, so a write to it still fails ("Error writing
   output" for the report) and no scanned file is ever 0, 1 or 2. */
static void HoldStandardStreams(void)
{
    for (int Fd = 0; Fd <= 2; Fd++) {
        if (fcntl(Fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int Got = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (Got < 0)
            Got = open("/", O_RDONLY | O_DIRECTORY);
        if (Got >= 0 && Got != Fd) {
            dup2(Got, Fd);
            close(Got);
        }
    }
}

extern "C" void platStartup(int *Argc, char ***Argv)
{
    (void)Argc;
    (void)Argv;
    HoldStandardStreams();
    FitHeapsToLimits();
    /* A reader that has gone away (a closed pipe) ends the run at once,
       quietly, with status 1: nobody is left to read a message.  Every
       other failure to write, a file-size limit included, comes back from
       the write as an error and is reported as such. */
    signal(SIGPIPE, ReaderGone);
    signal(SIGXFSZ, SIG_IGN);
    /* An interrupt lets what was found be written before the run ends. */
    posixsig::Install();
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    else
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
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
