// Builds the program's main module into a fuzz target, with its entry
// renamed, so that its private decoder and scanner can be driven directly.
//
// Two seams, both made here by macros, so the module itself is unchanged:
// standard output goes to a memory stream the target reads back, and a
// file the scanner opens is an in-memory FakeFile whose reads deliver
// whatever sizes the fuzzer chooses (and may end in a read error).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace seam {

FILE *Stdout;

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

FILE *Fopen(const char *Path, const char *Mode)
{
    (void)Path;
    if (strcmp(Mode, "rb") != 0)
        abort();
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

size_t Fread(void *Buf, size_t Size, size_t Count, FILE *F)
{
    if (F != FakeStream)
        return fread(Buf, Size, Count, F);
    if (Size != 1 || !Fake.Open)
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
    return F == FakeStream ? Fake.Error : ferror(F);
}

int Fclose(FILE *F)
{
    if (F != FakeStream)
        return fclose(F);
    if (!Fake.Open)
        abort();
    Fake.Open = false;
    return 0;
}

}  // namespace seam

// The module opens files through HP_OPENREAD, defined by the platform
// headers: include them first, then point it at the fake file.
#include "platform/platform.h"
#undef HP_OPENREAD
#define HP_OPENREAD(Path) seam::Fopen((Path), "rb")

#undef stdout
#define stdout seam::Stdout
#define fread seam::Fread
#define ferror seam::Ferror
#define fclose seam::Fclose
#define main hexpryMain
#include "hexpry.cpp"
#undef main
#undef fclose
#undef ferror
#undef fread
#undef stdout
#define stdout stdout

namespace seam {

// Run Fn with standard output captured; returns what it printed.
template <typename F>
std::string Capture(F Fn)
{
    char *Buf = nullptr;
    size_t Len = 0;
    Stdout = open_memstream(&Buf, &Len);
    if (Stdout == nullptr)
        abort();
    Fn();
    fflush(Stdout);
    std::string Out(Buf, Len);
    fclose(Stdout);
    free(Buf);
    Stdout = nullptr;
    return Out;
}

// The search state as at program start.
void ResetState()
{
    DoSubdirs = 0;
    SearchStringLength = 0;
    memset(SearchString, 0, sizeof SearchString);
}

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
