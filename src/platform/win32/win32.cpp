/*
 * win32 - the platform layer for the Win32 console.
 *
 * Directory search goes straight to FindFirstFileA/FindNextFileA, so names
 * match the way the system matches them (without regard to case, short
 * names included) and come in the file system's order.  The attribute
 * filter is the DOS one: mask 0 gives plain files that are neither hidden
 * nor system; FA_DIREC adds every directory, hidden and system ones too.
 *
 * While the walker descends, each directory's volume serial number and
 * file index are kept on a chain, so a junction or symbolic link that
 * leads back up the tree is not entered a second time.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../platform.h"

/* Arguments reach main as typed: the walker expands wildcards itself,
   and a pattern expanded by the start-up code would be searched in the
   current directory only.  Defined here so that no build of the run-time
   library can turn expansion on. */
extern "C" {
int _dowildcard = 0;
}

namespace {

/* What one search record holds between findfirst and the end of its
   search: the system's search handle and the caller's attribute mask. */
struct FindState {
    HANDLE Handle;
    int Attrib;
};

/* The DOS attribute bits a search record reports. */
const DWORD DosAttribs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                         FILE_ATTRIBUTE_ARCHIVE;

bool Wanted(const WIN32_FIND_DATAA &Data, int Attrib)
{
    DWORD a = Data.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return (Attrib & FA_DIREC) != 0;
    if (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
             FILE_ATTRIBUTE_DEVICE))
        return false;
    return true;
}

void Fill(struct ffblk *Ff, const WIN32_FIND_DATAA &Data)
{
    FILETIME Local;
    WORD Date = 0;
    WORD Time = 0;

    Ff->ff_attrib = (char)(Data.dwFileAttributes & DosAttribs);
    if (FileTimeToLocalFileTime(&Data.ftLastWriteTime, &Local))
        FileTimeToDosDateTime(&Local, &Date, &Time);
    Ff->ff_fdate = Date;
    Ff->ff_ftime = Time;
    Ff->ff_fsize = Data.nFileSizeLow;
    size_t Len = strnlen(Data.cFileName, sizeof Data.cFileName);
    if (Len > sizeof Ff->ff_name - 1)
        Len = sizeof Ff->ff_name - 1;
    memcpy(Ff->ff_name, Data.cFileName, Len);
    Ff->ff_name[Len] = '\0';
}

/* Ends the search of Ff and releases what it holds; returns 1, the
   result of a search that has no entry left. */
int EndSearch(struct ffblk *Ff)
{
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);
    if (S != NULL) {
        FindClose(S->Handle);
        free(S);
        Ff->ff_reserved = NULL;
    }
    return 1;
}

/* Skips the entries the mask leaves out, starting with the one in Data;
   0 with the first wanted entry in Ff, else 1 with the search ended. */
int DeliverFrom(struct ffblk *Ff, WIN32_FIND_DATAA &Data)
{
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);
    for (;;) {
        if (Wanted(Data, S->Attrib)) {
            Fill(Ff, Data);
            return 0;
        }
        if (!FindNextFileA(S->Handle, &Data))
            return EndSearch(Ff);
    }
}

/* One directory on the walker's descent chain; Known is false where it
   could not be examined. */
struct ChainLink {
    DWORD Volume;
    DWORD IndexHigh;
    DWORD IndexLow;
    bool Known;
};

/* Every level adds at least a one-letter name and a separator to a
   directory part of at most HP_MAXDIR characters, so the chain never
   grows beyond this. */
const int MaxChain = HP_MAXDIR / 2 + 2;
ChainLink Chain[MaxChain];
int ChainDepth = 0;

/* Identifies the directory Drive + Dir by volume and file index. */
ChainLink Identify(const char *Drive, const char *Dir)
{
    ChainLink Link = {0, 0, 0, false};
    char Path[HP_MAXDRIVE + HP_MAXDIR + 2];
    size_t DirLen = strlen(Dir);

    strcpy(Path, Drive);
    strcat(Path, Dir);
    /* "C:" and "data\" name a directory through its contents */
    if (DirLen == 0 || HP_ISSEP(Dir[DirLen - 1]))
        strcat(Path, ".");
    HANDLE h = CreateFileA(Path, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE |
                               FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           NULL);
    if (h == INVALID_HANDLE_VALUE)
        return Link;
    BY_HANDLE_FILE_INFORMATION Info;
    if (GetFileInformationByHandle(h, &Info)) {
        Link.Volume = Info.dwVolumeSerialNumber;
        Link.IndexHigh = Info.nFileIndexHigh;
        Link.IndexLow = Info.nFileIndexLow;
        Link.Known = true;
    }
    CloseHandle(h);
    return Link;
}

} // namespace

extern "C" int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib)
{
    WIN32_FIND_DATAA Data;
    size_t Len;

    Ff->ff_reserved = NULL;
    Ff->ff_attrib = 0;
    Ff->ff_ftime = 0;
    Ff->ff_fdate = 0;
    Ff->ff_fsize = 0;
    Ff->ff_name[0] = '\0';

    /* A pattern without a name part ("data\", "C:") names no entry. */
    Len = strlen(Pattern);
    if (Len == 0 || HP_ISSEP(Pattern[Len - 1]) ||
        (Len == 2 && Pattern[1] == ':'))
        return 1;

    FindState *S = static_cast<FindState *>(malloc(sizeof(FindState)));
    if (S == NULL)
        return 1;
    S->Handle = FindFirstFileA(Pattern, &Data);
    if (S->Handle == INVALID_HANDLE_VALUE) {
        free(S);
        return 1;
    }
    S->Attrib = Attrib;
    Ff->ff_reserved = S;
    return DeliverFrom(Ff, Data);
}

extern "C" int findnext(struct ffblk *Ff)
{
    WIN32_FIND_DATAA Data;
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);

    if (S == NULL)
        return 1;
    if (!FindNextFileA(S->Handle, &Data))
        return EndSearch(Ff);
    return DeliverFrom(Ff, Data);
}

extern "C" void platStartup(int *Argc, char ***Argv)
{
    DWORD Mode;

    (void)Argc;
    (void)Argv;
    /* Text mode: every line feed reaches the console or file as CR LF. */
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
    /* A console stays unbuffered, so reports appear as they are found.  A
       file, pipe or device gets 64 KiB blocks instead of the run-time
       library's 4 KiB ones. */
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &Mode))
        setvbuf(stdout, NULL, _IOFBF, 1 << 16);
}

extern "C" int platDirEnter(const char *Drive, const char *Dir)
{
    ChainLink Link = Identify(Drive, Dir);
    int i;

    if (Link.Known) {
        for (i = 0; i < ChainDepth && i < MaxChain; i++) {
            if (Chain[i].Known && Chain[i].Volume == Link.Volume &&
                Chain[i].IndexHigh == Link.IndexHigh &&
                Chain[i].IndexLow == Link.IndexLow)
                return 0;
        }
    }
    if (ChainDepth < MaxChain)
        Chain[ChainDepth] = Link;
    ChainDepth++;
    return 1;
}

extern "C" void platDirLeave(void)
{
    if (ChainDepth > 0)
        ChainDepth--;
}
