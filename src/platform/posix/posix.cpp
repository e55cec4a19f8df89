/*
 * posix - the platform layer for POSIX systems.
 *
 * Directory search: findfirst reads the whole directory once, keeps the
 * entries that match and pass the attribute filter, and sorts them by
 * their bytes, so every run visits a tree in the same order.  Names that
 * begin with '.' count as hidden.  Only regular files and directories, as
 * the directory listing gives their types, come back: a symbolic link
 * that the walk finds is neither searched nor entered, and FIFOs, sockets
 * and devices count as system entries, so the scanner never opens a FIFO
 * and waits on it.  The one exception is a name the user typed without
 * wildcards at the argument's own level: a link there is followed, and a
 * block device there is searched like a file (a disk or a partition).
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "../platform.h"
#include "../wildmat.h"

namespace {

struct Entry {
    std::string Name;
    char Attrib;
};

struct SearchState {
    std::vector<Entry> Entries;
    size_t Next = 0;
};

/* What a directory entry is, as the listing gives it (lstat only where
   the listing does not say). */
enum class Kind { File, Directory, Link, Block, Other };

Kind KindOfMode(mode_t Mode)
{
    if (S_ISREG(Mode))
        return Kind::File;
    if (S_ISDIR(Mode))
        return Kind::Directory;
    if (S_ISLNK(Mode))
        return Kind::Link;
    if (S_ISBLK(Mode))
        return Kind::Block;
    return Kind::Other;
}

Kind EntryKind(const std::string &Dir, const struct dirent *De)
{
    switch (De->d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Directory;
    case DT_LNK:
        return Kind::Link;
    case DT_BLK:
        return Kind::Block;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::Other;
    }
    struct stat St;
    std::string Path = Dir + "/" + De->d_name;
    if (lstat(Path.c_str(), &St) != 0)
        return Kind::Other;
    return KindOfMode(St.st_mode);
}

/* A name the user typed: the kind of what it leads to, links followed;
   a block device counts as a file. */
Kind NamedKind(const std::string &Dir, const char *Name, Kind K)
{
    if (K == Kind::Link) {
        struct stat St;
        std::string Path = Dir + "/" + Name;
        if (stat(Path.c_str(), &St) != 0)
            return Kind::Other;
        K = KindOfMode(St.st_mode);
    }
    return K == Kind::Block ? Kind::File : K;
}

bool HasWildcards(const char *Pattern)
{
    return strpbrk(Pattern, "*?") != nullptr;
}

/* Copy the entry the search has reached into Ff; 1 when there was none
   left, and the search state is released. */
int Deliver(struct ffblk *Ff)
{
    SearchState *S = static_cast<SearchState *>(Ff->ff_reserved);
    if (S == nullptr)
        return 1;
    if (S->Next >= S->Entries.size()) {
        delete S;
        Ff->ff_reserved = nullptr;
        return 1;
    }
    const Entry &E = S->Entries[S->Next++];
    size_t Len = std::min(E.Name.size(), sizeof Ff->ff_name - 1);
    memcpy(Ff->ff_name, E.Name.data(), Len);
    Ff->ff_name[Len] = '\0';
    Ff->ff_attrib = E.Attrib;
    return 0;
}

/* (device, inode) of each directory on the walker's descent chain;
   Known is false where the directory could not be examined. */
struct ChainLink {
    dev_t Dev;
    ino_t Ino;
    bool Known;
};
std::vector<ChainLink> Chain;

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
    std::string Dir;
    const char *NamePattern;
    if (Slash == nullptr) {
        Dir = ".";
        NamePattern = Pattern;
    } else {
        Dir.assign(Pattern, Slash == Pattern ? 1 : size_t(Slash - Pattern));
        NamePattern = Slash + 1;
    }
    if (*NamePattern == '\0')
        return 1;

    DIR *D = opendir(Dir.c_str());
    if (D == nullptr)
        return 1;
    SearchState *S = new (std::nothrow) SearchState;
    if (S == nullptr) {
        closedir(D);
        return 1;
    }
    /* The walker enters the argument's own directory first, so while the
       descent chain holds at most that one, the search is at the top. */
    bool Named = Chain.size() <= 1 && !HasWildcards(NamePattern);
    try {
        while (const struct dirent *De = readdir(D)) {
            if (De->d_name[0] == '.' || !wildmatch(NamePattern, De->d_name))
                continue;
            Kind K = EntryKind(Dir, De);
            if (Named)
                K = NamedKind(Dir, De->d_name, K);
            if (K == Kind::File)
                S->Entries.push_back({De->d_name, 0});
            else if (K == Kind::Directory && (Attrib & FA_DIREC))
                S->Entries.push_back({De->d_name, FA_DIREC});
        }
        std::sort(S->Entries.begin(), S->Entries.end(),
                  [](const Entry &A, const Entry &B) { return A.Name < B.Name; });
    } catch (const std::bad_alloc &) {
        S->Entries.clear();
    }
    closedir(D);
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
    _exit(1);
}

extern "C" void platStartup(int *Argc, char ***Argv)
{
    (void)Argc;
    (void)Argv;
    /* A reader that has gone away (a closed pipe) ends the run at once,
       quietly, with status 1: nobody is left to read a message.  Every
       other failure to write, a file-size limit included, comes back from
       the write as an error and is reported as such. */
    signal(SIGPIPE, ReaderGone);
    signal(SIGXFSZ, SIG_IGN);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    else
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

extern "C" int platDirEnter(const char *Drive, const char *Dir)
{
    (void)Drive;
    struct stat St;
    ChainLink Link{0, 0, false};
    if (stat(*Dir != '\0' ? Dir : ".", &St) == 0) {
        for (const ChainLink &L : Chain)
            if (L.Known && L.Dev == St.st_dev && L.Ino == St.st_ino)
                return 0;
        Link = {St.st_dev, St.st_ino, true};
    }
    Chain.push_back(Link);
    return 1;
}

extern "C" void platDirLeave(void)
{
    if (!Chain.empty())
        Chain.pop_back();
}
