/*
 * win32 - the platform layer for the Win32 console.
 *
 * Directory search goes straight to FindFirstFileExW/FindNextFileW, so
 * names match the way the system matches them (without regard to case,
 * short names included) and come in the file system's order.  Every path
 * reaches the system by its absolute \\?\ name (syspath.cpp), so long
 * paths, names ending in a dot or blank and names such as "aux" work, and
 * every name comes back in generalised UTF-8 (wtf8.cpp).  The attribute
 * filter is the DOS one: mask 0 gives plain files that are neither hidden
 * nor system; FA_DIREC adds every directory, hidden and system ones too.
 *
 * While the walker descends, each directory's volume serial number and
 * file index are kept on a chain, so a junction or symbolic link that
 * leads back up the tree is not entered a second time.
 */
#define HP_WIN32_LAYER
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "../platform.h"
#include "w32layer.h"

namespace {

/* What one search record holds between findfirst and the end of its
   search: the system's search handle, the caller's attribute mask, and
   for a name typed without wildcards that name, which every entry must
   be (empty for a pattern). */
struct FindState {
    HANDLE Handle;
    int Attrib;
    std::wstring Typed;
};

/* The DOS attribute bits a search record reports. */
const DWORD DosAttribs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                         FILE_ATTRIBUTE_ARCHIVE;

/* The two names are the same but for letter case, as the file system
   compares them. */
bool SameName(const wchar_t *A, const std::wstring &B)
{
    return CompareStringOrdinal(A, -1, B.c_str(), int(B.size()), TRUE) ==
           CSTR_EQUAL;
}

/* An entry found for a name typed without wildcards is that name, as its
   long name or its short (8.3) one.  The system's search may return
   another: Wine drops trailing dots and blanks from the name it looks
   for, so "x." would find the file "x". */
bool IsTypedName(const WIN32_FIND_DATAW &Data, const std::wstring &Typed)
{
    return SameName(Data.cFileName, Typed) ||
           (Data.cAlternateFileName[0] != L'\0' &&
            SameName(Data.cAlternateFileName, Typed));
}

bool Wanted(const WIN32_FIND_DATAW &Data, const FindState &S)
{
    DWORD a = Data.dwFileAttributes;
    if (!S.Typed.empty() && !IsTypedName(Data, S.Typed))
        return false;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return (S.Attrib & FA_DIREC) != 0;
    if (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
             FILE_ATTRIBUTE_DEVICE))
        return false;
    return true;
}

void Fill(struct ffblk *Ff, const WIN32_FIND_DATAW &Data)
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
    std::string Name;
    w32::AppendUtf8(Name, Data.cFileName, wcsnlen(Data.cFileName, MAX_PATH));
    size_t Len = Name.size();
    if (Len > sizeof Ff->ff_name - 1)
        Len = sizeof Ff->ff_name - 1;   /* cannot happen: 255 units at most */
    memcpy(Ff->ff_name, Name.data(), Len);
    Ff->ff_name[Len] = '\0';
}

/* Ends the search of Ff and releases what it holds; returns 1, the
   result of a search that has no entry left. */
int EndSearch(struct ffblk *Ff)
{
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);
    if (S != NULL) {
        FindClose(S->Handle);
        delete S;
        Ff->ff_reserved = NULL;
    }
    return 1;
}

/* Skips the entries the mask leaves out, starting with the one in Data;
   0 with the first wanted entry in Ff, else 1 with the search ended. */
int DeliverFrom(struct ffblk *Ff, WIN32_FIND_DATAW &Data)
{
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);
    for (;;) {
        if (Wanted(Data, *S)) {
            Fill(Ff, Data);
            return 0;
        }
        if (!FindNextFileW(S->Handle, &Data))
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

std::vector<ChainLink> Chain;

/* Identifies the directory Drive + Dir by volume and file index. */
ChainLink Identify(const char *Drive, const char *Dir)
{
    ChainLink Link = {0, 0, 0, false};
    std::string Path = std::string(Drive) + Dir;

    /* "C:" and "data\" name a directory through its contents */
    if (Path.empty() || HP_ISSEP(Path[Path.size() - 1]) ||
        Path[Path.size() - 1] == ':')
        Path += '.';
    HANDLE h = w32::OpenShared(Path.c_str(), 0, FILE_FLAG_BACKUP_SEMANTICS);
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

/* Starts a search of the system's name Name.  A pattern is listed at the
   basic information level (no short names) with large fetches, which
   spare work where the system has them (Windows 7 on); the standard level
   serves where it has not, and for a typed name, whose short name is
   wanted. */
HANDLE StartSearch(const std::wstring &Name, bool Typed, WIN32_FIND_DATAW *Data)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!Typed) {
        h = FindFirstFileExW(Name.c_str(), FindExInfoBasic, Data,
                             FindExSearchNameMatch, NULL,
                             FIND_FIRST_EX_LARGE_FETCH);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_PARAMETER)
            return h;
    }
    return FindFirstFileExW(Name.c_str(), FindExInfoStandard, Data,
                            FindExSearchNameMatch, NULL, 0);
}

/* The last component of Pattern, in UTF-16, when it holds no wildcard;
   empty when it does. */
std::wstring TypedName(const char *Pattern, size_t Len)
{
    size_t Start = Len;
    std::wstring Name;

    while (Start > 0 && !HP_ISSEP(Pattern[Start - 1]) &&
           !(Start == 2 && Pattern[1] == ':'))
        Start--;
    if (strpbrk(Pattern + Start, "*?") == NULL)
        w32::AppendWide(Name, Pattern + Start, Len - Start);
    return Name;
}

} // namespace

extern "C" int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib)
{
    WIN32_FIND_DATAW Data;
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

    std::wstring Name;
    if (!w32::SystemPath(Pattern, Name))
        return 1;
    FindState *S = new (std::nothrow) FindState;
    if (S == NULL)
        return 1;
    S->Typed = TypedName(Pattern, Len);
    S->Handle = StartSearch(Name, !S->Typed.empty(), &Data);
    if (S->Handle == INVALID_HANDLE_VALUE) {
        delete S;
        return 1;
    }
    S->Attrib = Attrib;
    Ff->ff_reserved = S;
    return DeliverFrom(Ff, Data);
}

extern "C" int findnext(struct ffblk *Ff)
{
    WIN32_FIND_DATAW Data;
    FindState *S = static_cast<FindState *>(Ff->ff_reserved);

    if (S == NULL)
        return 1;
    if (!FindNextFileW(S->Handle, &Data))
        return EndSearch(Ff);
    return DeliverFrom(Ff, Data);
}

extern "C" int platDirEnter(const char *Drive, const char *Dir)
{
    ChainLink Link = Identify(Drive, Dir);

    if (Link.Known) {
        for (size_t i = 0; i < Chain.size(); i++) {
            if (Chain[i].Known && Chain[i].Volume == Link.Volume &&
                Chain[i].IndexHigh == Link.IndexHigh &&
                Chain[i].IndexLow == Link.IndexLow)
                return 0;
        }
    }
    Chain.push_back(Link);
    return 1;
}

extern "C" void platDirLeave(void)
{
    if (!Chain.empty())
        Chain.pop_back();
}
