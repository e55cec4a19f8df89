// The fuzz targets' access to the program's main module, through its
// entry points (hexpry.h).
//
// Two seams: a file the scanner opens is an in-memory FakeFile whose
// reads deliver whatever sizes the fuzzer chooses (and may end in a read
// error), put in place of the system's through hexprySystem; and standard
// output is caught in a memory file that the target reads back.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hexpry.h"

namespace seam {

// The file the scanner sees: Data, read in the sizes of Reads (taken in
// turn, repeated), failing once ErrorAt bytes have been delivered.
struct FakeFile {
    const unsigned char *Data = nullptr;
    size_t Size = 0;
    std::vector<size_t> Reads{32768};
    size_t ErrorAt = SIZE_MAX;
    bool FailOpen = false;

    size_t Pos = 0;
    size_t NextRead = 0;
    bool Error = false;
    bool Open = false;
};
FakeFile Fake;
char FakeTag;
FILE *const FakeStream = reinterpret_cast<FILE *>(&FakeTag);

FILE *Fopen(const char *Path)
{
    (void)Path;
    if (Fake.FailOpen)
        return nullptr;
    if (Fake.Open)  // one file at a time
        abort();
    Fake.Pos = 0;
    Fake.NextRead = 0;
    Fake.Error = false;
    Fake.Open = true;
    return FakeStream;
}

size_t Fread(void *Buf, size_t Count, FILE *F)
{
    if (F != FakeStream || !Fake.Open)
        abort();
    size_t Limit = Fake.ErrorAt < Fake.Size ? Fake.ErrorAt : Fake.Size;
    if (Fake.Pos >= Limit) {
        if (Fake.ErrorAt <= Fake.Size)
            Fake.Error = true;
        return 0;
    }
    size_t N = Fake.Reads[Fake.NextRead++ % Fake.Reads.size()];
    if (N > Count)
        N = Count;
    if (N > Limit - Fake.Pos)
        N = Limit - Fake.Pos;
    memcpy(Buf, Fake.Data + Fake.Pos, N);
    Fake.Pos += N;
    return N;
}

int Ferror(FILE *F)
{
    if (F != FakeStream)
        abort();
    return Fake.Error;
}

int Fclose(FILE *F)
{
    if (F != FakeStream || !Fake.Open)
        abort();
    Fake.Open = false;
    return 0;
}

// The module reads every file from the fake one.
void UseFakeFile()
{
    hexprySystem.Open = Fopen;
    hexprySystem.Read = Fread;
    hexprySystem.Failed = Ferror;
    hexprySystem.Close = Fclose;
}

}  // namespace seam

namespace seam {

// Run Fn with standard output going to a memory file; returns what it
// printed.
template <typename F>
std::string Capture(F Fn)
{
    static const int Memory = memfd_create("seam-stdout", 0);
    static const int Saved = dup(STDOUT_FILENO);
    if (Memory < 0 || Saved < 0 || fflush(stdout) != 0 || dup2(Memory, STDOUT_FILENO) < 0)
        abort();
    Fn();
    fflush(stdout);
    if (dup2(Saved, STDOUT_FILENO) < 0)
        abort();
    // the descriptors share one file position, at the start before Fn:
    // what Fn printed ends there (bytes past it are an older capture's)
    off_t Len = lseek(Memory, 0, SEEK_CUR);
    std::string Out(size_t(Len), '\0');
    if (Len > 0 && pread(Memory, &Out[0], size_t(Len), 0) != Len)
        abort();
    lseek(Memory, 0, SEEK_SET);
    return Out;
}

// The search state as at program start.
void ResetState() { hexpryReset(); }

// Print a mismatch and stop, so that libFuzzer keeps the input.
[[noreturn]] void Mismatch(const char *What, const std::string &Got,
                           const std::string &Expected)
{
    fprintf(stderr, "MISMATCH: %s\n  got      ", What);
    for (unsigned char C : Got)
        fprintf(stderr, C >= 0x20 && C < 0x7F ? "%c" : "\\x%02X", C);
    fprintf(stderr, "\n  expected ");
    for (unsigned char C : Expected)
        fprintf(stderr, C >= 0x20 && C < 0x7F ? "%c" : "\\x%02X", C);
    fprintf(stderr, "\n");
    abort();
}

}  // namespace seam
