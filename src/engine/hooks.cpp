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

void ScanOne(const char *Path)
{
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
    if (Running == nullptr) {
        // what the program printed itself comes before the reports
        if (fflush(stdout) != 0 || ferror(stdout))
            CannotWrite();
        Running = new (std::nothrow) Engine;
        if (Running == nullptr || !Running->Init())
            OutOfMemory();
    }
    if (Searches == nullptr || Searches->F.Length() != Length ||
        memcmp(Searches->F.Pattern(), Pattern, size_t(Length)) != 0) {
        Search *S = new (std::nothrow) Search(Pattern, Length, Searches);
        if (S == nullptr)
            OutOfMemory();
        Searches = S;
    }
    return ScanOne;
}

extern "C" void platFlush(void)
{
    bool Failed = Running != nullptr && !Running->Finish();
    Release();
    if (Failed)
        CannotWrite();
}
