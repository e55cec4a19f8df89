// system.h - what the engine needs from the operating system: opening,
// sizing and reading the files it scans, writing standard output, its
// threads, interrupts, the progress line, and the end of a run.  With
// sync.h (its lock and condition variable) it is all the engine knows of
// its platform: nothing in src/engine includes a platform header or tests
// a platform macro.  The platforms' layers implement it, each role in a
// file of the same name (DOS has no engine; what the program itself asks
// of a platform is platform/platform.h):
//
//   entry points (sys::)                     src/platform/posix/  src/platform/win32/
//   ---------------------------------------  -------------------  -------------------
//   files: OpenForScan Close AwaitDescriptor fileaccess.cpp       fileaccess.cpp
//     ReadAt ReadNext DescriptorBudget
//     ConcurrentOpeners OwnDescriptorTable
//     OwnCredentials ThreadTag ReopenFrom
//     ScannerIdle FetchFirst Rotational
//     ListWide PutBack TakeFound HoldFound
//     DropFound ReadsFoundCold
//   large reads: MostlyCached CacheRoom      largeread.cpp        largeread.cpp
//     WillReadInOrder DoneWith MapWhole
//     Unmap HeldLarge Prefetch LetGo Guarded
//     SizeNow
//   process: UsableCpus AddressSpaceLeft     process.cpp          process.cpp
//     WriteOut OutputIsTerminal End
//   terminal: NowMs CheckReader StatusLine   terminal.cpp         terminal.cpp
//     OutputWaitsForReader
//   ShowStatus: the line's rules             ../statusline.cpp, over each
//                                            terminal.cpp's width and writes
//   interrupts: Interrupted OnInterrupt      ../interruptstate.cpp, over each
//     HoldInterrupts ReleaseInterrupts       interrupts.cpp's handler, parking
//     EndByInterrupt                         and end by the interrupt
//   threads: StartThread JoinThread Nap      threads.cpp          threads.cpp
//     Relax; Mutex, CondVar (sync.h)
//
// Each layer's modules are listed once, in src/sources.txt (groups posix,
// win32 and win32engine).  tests/layer_map.py checks this map and the one
// in platform/platform.h against the code: an entry added here goes in
// the map too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexpry {
namespace sys {

// Where the walk found a file, as the platform notes it (TakeFound):
// the engine only carries it to the file's opens.
using Where = const void *;

// A file open for scanning.
struct File {
    intptr_t Handle = -1;
    bool Sized = false;  // Size is known and non-zero: read it by offset
    uint64_t Size = 0;   // bytes, from the file or, for a block device,
                         // from the device
    bool Device = false; // a block device: read in order, and its pages
                         // not kept
    const void *Note = nullptr;  // the platform's own, kept until Close
    // Where the walk found the file (TakeFound), set by the engine before
    // OpenForScan; null for a name the user typed.
    Where Found = nullptr;
};

enum class OpenResult {
    Ok,
    Refused,       // missing, unreadable, or not a file to search
    NoDescriptor,  // the process or the system is out of descriptors
    Skipped,       // a link now stands where the walk found a file: passed
                   // over without a word, as the walk passes links over
};

// Where the walk found the file Path that the program hands over now
// (scanFile): the engine's for the file's opens (File::Found), taken
// once, on the walker's thread, within scanFile.  Null for a name the
// user typed, and where the platform opens every file by its path.  Each
// file taken so is let go by the Close of its open, or by OpenForScan
// when it cannot be opened; an engine that ends the run first leaves it.
Where TakeFound(const char *Path);
// Keep Found's folder for an open made while the file may be scanned
// and done with meanwhile (the fetch stage), on the walker's thread while
// the file is not yet taken by a scanner; DropFound lets it go (any
// thread).  Null where there is nothing to keep.
Where HoldFound(Where Found);
void DropFound(Where Held);

// Open a file the walker found, without waiting: a name that has become
// a FIFO, socket or character device is refused; a regular file or a
// block device is described in *F.  F->Found says where the walk found
// it, as TakeFound gave it.
OpenResult OpenForScan(const char *Path, File *F);
void Close(File &F);
// Close a file that is to be opened again by its path (handed on to
// another thread unread): what the platform keeps to open it stays.
void PutBack(File &F);

// After NoDescriptor: wait until the run gives a descriptor back (a file
// scanned, a folder read); false at once when it holds none that it will
// give back, so that waiting would never end.
bool AwaitDescriptor();

// Read up to Len bytes at Offset (a sized file) or from where the file
// stands (any file); the number read, 0 at its end, -1 on an error.
long ReadAt(const File &F, void *Buf, size_t Len, uint64_t Offset);
long ReadNext(const File &F, void *Buf, size_t Len);
// Whether a read above has had to wait for the device, or the platform
// cannot tell: until then the fetch stage has nothing to bring in.
bool ReadsFoundCold();

// Open the found file Path (Held: HoldFound's) as OpenForScan would and have its first Len
// bytes brought into memory (fetch.h): the platform may leave the read in
// flight when it returns, or wait for it.  Cold when they had to come
// from the device, Cached when they were in memory already
// (or the platform cannot tell), Failed when it could not be opened or
// held no bytes to bring in, with no word said: its scan opens it again
// and reports what it finds.
enum class FetchResult { Cold, Cached, Failed };
FetchResult FetchFirst(const char *Path, Where Held, size_t Len);

// Whether the device that holds Path says its disk turns (seeks cost
// milliseconds); false where it says not or cannot say, true where the
// platform does not ask, so that the time of reads alone decides.
bool Rotational(const char *Path);

// The tree is being read from the device: list folders ahead of the walk
// with up to Listers threads from now on, where the platform lists ahead.
void ListWide(int Listers);

// Large inputs (largeread.cpp of each platform).
//
// Whether most of a large file's data is in memory now, by a probe of a
// few of its pages that starts no read of the device; true where the
// platform cannot tell, so that such a file is read as a cached one.
bool MostlyCached(const File &F);

// The bytes one input may fill the cache with and keep: half the memory
// available when first asked (or of the process's own limit when that is
// lower).  A larger input lets its pages go behind the reader.
uint64_t CacheRoom();

// F is about to be read from its start to its end in order: the platform
// may read ahead further than it would.
void WillReadInOrder(const File &F);

// Bytes [Offset, Offset + Len) of F are scanned and not wanted again:
// their pages may leave the cache.
void DoneWith(const File &F, uint64_t Offset, uint64_t Len);

// A whole sized file mapped for reading, where the platform maps files.
struct View {
    const unsigned char *Data = nullptr;
    uint64_t Len = 0;
};
// false, with nothing made, where it cannot be had.
bool MapWhole(const File &F, View *V);
void Unmap(View &V);
// Whether the cache holds the file mapped at V in large pages, which the
// mapping takes whole (most of a few places sampled): a scan through it then
// costs less than reads, while in small pages each one mapped and let go
// of costs more than its copy.  false where the platform cannot tell.
bool HeldLarge(const View &V);
// Bring [Offset, Offset + Len) of V into memory ahead of its scan, in one
// call rather than a fault at a time; nothing where the platform cannot.
void Prefetch(const View &V, uint64_t Offset, size_t Len);
// Bytes [Offset, Offset + Len) of V are scanned: the process lets go of
// the pages it holds of them (they stay in the cache), so that a large
// file scanned through its mapping does not count whole in its memory.
void LetGo(const View &V, uint64_t Offset, size_t Len);
// Run Fn(Ctx) so that a fault in reading a mapping (a mapped file cut
// short meanwhile) ends Fn where it stands, not the process: false when
// it did.  Fn must hold no lock and own nothing it would free.
bool Guarded(void (*Fn)(void *Ctx), void *Ctx);
// The size F has now; 0 when it cannot be had.
uint64_t SizeNow(const File &F);

// How many files the engine may hold open at once: the process's limit
// less what the walk and the standard streams need.
int DescriptorBudget();

// Give the calling thread a descriptor table of its own, a copy of the
// process's, so that its opens and closes do not queue on the one lock of
// a table that every thread uses.  A file that one thread holds is then
// opened again by another with ReopenFrom.  false, with nothing changed,
// where the platform cannot do both.
bool OwnDescriptorTable();
// Give the calling thread a copy of the process's credentials, the same
// in every respect: each open takes a reference on the credentials of
// the thread that opens and each close drops it, and with one set for
// every thread that count is a line all of them write.  Where the
// platform has no such thing, nothing happens.
void OwnCredentials();

// The calling thread's name for ReopenFrom.
int ThreadTag();
// Open in the calling thread's table the file F that the thread Tag holds
// open: the same file, even if it was renamed or removed since; false
// when it cannot be opened again.
bool ReopenFrom(int Tag, const File &F, File *Copy);

// The number of CPUs this process may run on.
int UsableCpus();

// Bytes of address space the process may still map under its limits
// (ulimit -v, ulimit -d); SIZE_MAX when it has no such limit.
size_t AddressSpaceLeft();

// How many threads may open and scan files of their own at once to any
// gain; 0 when as many as there are CPUs.  Threads past it still share
// out the ranges of large files.
int ConcurrentOpeners();

// A scanning thread of the engine goes to sleep (+1) or wakes (-1), so
// that the platform's own helpers (the walk's read-ahead) may take the
// CPUs of idle ones.  The platform only counts: it never calls into the
// engine.
void ScannerIdle(int Delta);

// Write all of Data to standard output; false on a failure.  A reader
// that has gone away ends the process in the platform's own way.
bool WriteOut(const void *Data, size_t Len);
bool OutputIsTerminal();
// Standard output is a pipe, a socket or a terminal: a write to it may
// wait for its reader (a file's or a disk's never waits for anyone).
bool OutputWaitsForReader();

// A clock in milliseconds that only goes forward: coarse (a few
// milliseconds) and cheap enough to read after every block.
uint64_t NowMs();

// Standard output is a pipe whose reader has gone: end the run as a write
// to it would (quietly, status 1), without waiting for a write.  For a
// few calls a second; elsewhere nothing happens.
void CheckReader();

// Interrupts (SIGINT, SIGTERM and SIGHUP, or the platform's like).  The
// first of them is caught and the run is to end by it; a second ends the
// process at once.  Interrupted: the one caught, 0 while none has come.
int Interrupted();
// While interrupts are held, one only sets Interrupted, and the holder
// ends the run.  While they are not, an interrupt calls Final(Ctx), which
// may do nothing but write what is staged, and ends the process by it.
// Held by one thread at a time; Release ends the run by an interrupt that
// came while they were held and nobody ended it.
void OnInterrupt(void (*Final)(void *Ctx), void *Ctx);
void HoldInterrupts();
void ReleaseInterrupts();
// End the process by the interrupt caught, as if it had not been caught
// (the shell sees 130 for a Ctrl-C), once what was to be written is.
[[noreturn]] void EndByInterrupt();

// The progress line on standard error.  StatusLine says whether one may
// be shown: StatusNone when standard error is not a terminal, or standard
// output goes to a pipe or another terminal (whose reader a line would
// garble); StatusBeside when standard output is a file or the null
// device; StatusShared when it is that same terminal, so that the line is
// to be erased before results are written.
enum { StatusNone, StatusBeside, StatusShared };
int StatusLine();
// Show Text (one line, no line feed) in place of the line shown before;
// an empty Text erases it.  Safe to call from an interrupt's Final.
void ShowStatus(const char *Text);

// End the run now, from any thread, and never return: what was written to
// standard output through stdio is flushed (unless How has EndNoFlush),
// Message (nullptr: none) is written to standard output or, with
// EndError, to standard error, and the process ends without running exit
// handlers or destructors while other threads may still run.  A Status
// of 0 to 255 is the exit status; -Sig ends it by the signal Sig where
// the platform has signals, else with status 1.  Whatever the engine
// holds is written by its owner first.  With EndNoFlush and no message
// for standard output it calls only what a signal handler may.
enum { EndError = 1, EndNoFlush = 2 };
[[noreturn]] void End(int Status, const char *Message, int How);

// Threads.  StartThread returns nullptr when no thread can be had.
struct Thread;
Thread *StartThread(void (*Fn)(void *), void *Arg, size_t StackBytes);
void JoinThread(Thread *T);

// Give up the CPU for about a millisecond.
void Nap();

// Spin-wait hint to the processor.
void Relax();

}  // namespace sys
}  // namespace hexpry
