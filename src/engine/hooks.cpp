// hooks.cpp - the platform hooks through which the program hands its
// files to the engine: platScanner makes an engine when the first file of
// a run comes, platFlush destroys it (writing what is left and joining
// its threads) whenever the program is about to print on its own or end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "engine.h"
#include "messages.h"
#include "kernels/kernels.h"
#include "platform/platform.h"

namespace {

using hexpry::Engine;
using hexpry::Finder;

// The search strings of the files handed over, kept until the engine
// that refers to them is gone.
struct Search {
    Finder F;
    Search *Older;
    Search(const unsigned char *Pattern, int Length, Search *Older)
        : F(Pattern, Length), Older(Older)
    {
    }
};

Engine *Running = nullptr;
Search *Searches = nullptr;

void Release()
{
    delete Running;
    Running = nullptr;
    while (Searches != nullptr) {
        Search *Older = Searches->Older;
        delete Searches;
        Searches = Older;
    }
}

void OutOfMemory()
{
    Release();
    platEnd(1, MSG_NO_MEMORY, 0);
}

// Standard output cannot be written: end the run once the engine's
// threads are joined.
void CannotWrite()
{
    Release();
    platEnd(1, MSG_WRITE_FAILED, PLAT_END_ERROR);
}

// The search string of the file argument being walked.  The engine (and
// with it the kept strings) may be released in the middle of a walk, when
// the walk is short of memory; the next file then starts them again.
unsigned char Wanted[hexpry::MaxPatternLength];
int WantedLength = 0;

void Start()
{
    if (Running == nullptr) {
        // what the program printed itself comes before the reports
        if (fflush(stdout) != 0 || ferror(stdout))
            CannotWrite();
        Running = new (std::nothrow) Engine;
        if (Running == nullptr || !Running->Init())
            OutOfMemory();
    }
    if (Searches == nullptr || Searches->F.Length() != WantedLength ||
        memcmp(Searches->F.Pattern(), Wanted, size_t(WantedLength)) != 0) {
        Search *S = new (std::nothrow) Search(Wanted, WantedLength, Searches);
        if (S == nullptr)
            OutOfMemory();
        Searches = S;
    }
}

void ScanOne(const char *Path)
{
    if (Running == nullptr)
        Start();
    Running->Submit(Path, Searches->F);
    if (Running->OutputFailed())
        CannotWrite();
}

}  // namespace

extern "C" platFileFn platScanner(platFileFn Default,
                                           const unsigned char *Pattern,
                                           int Length)
{
    if (Length < 1 || Length > hexpry::MaxPatternLength)
        return Default;
    memcpy(Wanted, Pattern, size_t(Length));
    WantedLength = Length;
    Start();
    return ScanOne;
}

extern "C" void platFlush(void)
{
    bool Failed = Running != nullptr && !Running->Finish();
    Release();
    if (Failed)
        CannotWrite();
}
