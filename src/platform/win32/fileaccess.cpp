// fileaccess - the Win32 side of the engine's file access: opening found
// files by their \\?\ names, their size, reads at an offset or in turn,
// and the handles the engine may hold; also the stream open of the
// program's own scanner.
#define HP_WIN32_LAYER
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "../platform.h"
#include "engine/system.h"
#include "tuning.h"
#include "w32layer.h"

namespace hexpry {
namespace sys {

namespace {

const size_t MaxRead = tune::Win32MaxRead;

long Read(HANDLE H, void *Buf, size_t Len, OVERLAPPED *At)
{
    DWORD Done = 0;
    if (Len > MaxRead)
        Len = MaxRead;
    if (!ReadFile(H, Buf, DWORD(Len), &Done, At))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return long(Done);
}

// The system's own read at an offset (ntdll), as its headers leave it out.
struct IoStatus {
    union {
        LONG Status;
        void *Pointer;
    };
    ULONG_PTR Information;
};
typedef LONG(WINAPI *NtReadFileFn)(HANDLE File, HANDLE Event, void *Apc, void *ApcContext,
                                   IoStatus *Io, void *Buf, ULONG Len, LARGE_INTEGER *Offset,
                                   ULONG *Key);
const LONG StatusPending = 0x103;
const LONG StatusEndOfFile = LONG(0xC0000011);

NtReadFileFn FindNtReadFile()
{
    HMODULE Nt = GetModuleHandleW(L"ntdll.dll");
    if (Nt == NULL)
        return nullptr;
    return reinterpret_cast<NtReadFileFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(Nt, "NtReadFile")));
}

}  // namespace

// Only a file on disk is scanned: a name that now stands for a pipe or a
// device is refused (the \\?\ name never reaches a device by its DOS name).
OpenResult OpenForScan(const char *Path, File *F)
{
    HANDLE H = w32::OpenShared(Path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (H == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::NoDescriptor
                                                            : OpenResult::Refused;
    LARGE_INTEGER Size;
    if (GetFileType(H) != FILE_TYPE_DISK || !GetFileSizeEx(H, &Size)) {
        CloseHandle(H);
        return OpenResult::Refused;
    }
    F->Handle = intptr_t(H);
    F->Size = uint64_t(Size.QuadPart);
    F->Sized = F->Size > 0;
    return OpenResult::Ok;
}

void Close(File &F)
{
    if (F.Handle != -1)
        CloseHandle(HANDLE(F.Handle));
    F.Handle = -1;
}

// A file is opened again by its path, as the first time.
void PutBack(File &F)
{
    Close(F);
}

// Windows has no small limit of its own on handles: one that runs out
// gets them back as the engine closes files.  Nap and try again, up to
// about ten seconds of naps in a thread before an open is given up.
bool AwaitDescriptor()
{
    thread_local int Naps = 0;
    if (++Naps > 10000) {
        Naps = 0;
        return false;
    }
    Nap();
    return true;
}

// A read at an offset goes to NtReadFile with no event, no APC and no
// completion key.  ReadFile with an OVERLAPPED names the OVERLAPPED as a
// completion key, which under Wine costs a request to its server for
// every read (one per block of a file scanned in ranges); the native
// call reads the same bytes at the same offset without it.
long ReadAt(const File &F, void *Buf, size_t Len, uint64_t Offset)
{
    static const NtReadFileFn Nt = FindNtReadFile();
    if (Len > MaxRead)
        Len = MaxRead;
    if (Nt == nullptr) {
        OVERLAPPED At = {};
        At.Offset = DWORD(Offset);
        At.OffsetHigh = DWORD(Offset >> 32);
        return Read(HANDLE(F.Handle), Buf, Len, &At);
    }
    IoStatus Io = {};
    LARGE_INTEGER At;
    At.QuadPart = LONGLONG(Offset);
    LONG Status = Nt(HANDLE(F.Handle), NULL, NULL, NULL, &Io, Buf, ULONG(Len), &At, NULL);
    if (Status == StatusEndOfFile)
        return 0;
    if (Status < 0 || Status == StatusPending)
        return -1;
    return long(Io.Information);
}

// Windows cannot ask for the cached bytes alone: the fetch stage decides
// by its own timed reads.
bool ReadsFoundCold()
{
    return true;
}

long ReadNext(const File &F, void *Buf, size_t Len)
{
    return Read(HANDLE(F.Handle), Buf, Len, NULL);
}

// Every file is opened by its path under the walk's junction rule, so
// there is nothing to note of where it was found.
Where TakeFound(const char *)
{
    return nullptr;
}

Where HoldFound(Where)
{
    return nullptr;
}

void DropFound(Where) {}

// Windows cannot say whether a file's data is in memory without reading
// it, so the first read is timed: one that ends sooner than the device
// could have served it found the data cached, and the rest is left.
// Otherwise the first block is read through, a piece at a time, into a
// buffer the thread keeps on its stack.
FetchResult FetchFirst(const char *Path, Where, size_t Len)
{
    File F;
    if (OpenForScan(Path, &F) != OpenResult::Ok)
        return FetchResult::Failed;
    FetchResult Res = FetchResult::Cached;
    unsigned char Piece[tune::Win32FetchPiece];
    const uint64_t Want = F.Size < Len ? F.Size : Len;
    LARGE_INTEGER Hz, Start, End;
    QueryPerformanceFrequency(&Hz);
    QueryPerformanceCounter(&Start);
    long N = Want > 0 ? ReadAt(F, Piece, sizeof Piece, 0) : 0;
    QueryPerformanceCounter(&End);
    if (N > 0 && (End.QuadPart - Start.QuadPart) * 1000000 >
                     LONGLONG(tune::Win32CachedReadMicros) * Hz.QuadPart) {
        Res = FetchResult::Cold;
        for (uint64_t At = uint64_t(N); N > 0 && At < Want; At += uint64_t(N))
            N = ReadAt(F, Piece, sizeof Piece, At);
    }
    Close(F);
    return Res;
}

// Not asked of Windows: the stage's first reads tell a disk that seeks
// by their time alone.
bool Rotational(const char *Path)
{
    (void)Path;
    return true;
}

// Windows lists a folder in one call of the walker's; nothing to widen.
void ListWide(int Listers)
{
    (void)Listers;
}

// Windows has no small per-process limit on open files: the engine's own
// bound on files in flight is the one that counts.
int DescriptorBudget()
{
    return 1 << 14;
}

// Under Wine every open, the first read of each file and every close is a
// request to its one server process, which serves them in turn and hands
// the first read's descriptor over under a lock of the process: past
// three threads opening files the rest only queue (10,000 files of
// 100 KiB: 1.0 s with two to four, 1.3 s with all fifteen).  Windows
// itself opens files side by side.
int ConcurrentOpeners()
{
    HMODULE Nt = GetModuleHandleW(L"ntdll.dll");
    bool Wine = Nt != NULL && GetProcAddress(Nt, "wine_get_version") != NULL;
    return Wine ? 3 : 0;
}

// The walk has no helpers of its own on Win32.
void ScannerIdle(int)
{
}

// Handles belong to the process on Win32: every thread shares them.
bool OwnDescriptorTable()
{
    return false;
}

void OwnCredentials()
{
}

int ThreadTag()
{
    return 0;
}

bool ReopenFrom(int, const File &, File *)
{
    return false;
}

}  // namespace sys
}  // namespace hexpry

// The sequential scanner's open (HP_OPENREAD) of a file the walker
// found, only when it is a file on disk.
extern "C" FILE *platOpenRead(const char *Path)
{
    HANDLE h = w32::OpenShared(Path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return NULL;
    }
    int Fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (Fd < 0) {
        CloseHandle(h);
        return NULL;
    }
    FILE *F = _fdopen(Fd, "rb");
    if (F == NULL)
        _close(Fd);
    return F;
}
