// Fuzz target: fnsplit and fnmerge, with the path rules and buffer sizes
// this target is built for (the machine's own, or with HEXPRY_DOS the DOS
// ones).  The input holds up to five NUL-separated strings: a path to
// split, then a drive, directory, name and extension to merge.
//
// Every output buffer is allocated at exactly its nominal size, so an
// overrun of one byte is caught by AddressSanitizer; the results must equal
// a small reference of the splitting and merging rules.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

bool IsSep(char C) { return HP_ISSEP(C); }

struct Parts {
    std::string Drive, Dir, Name, Ext;
};

// The split of Path, before any part is cut to its buffer.
Parts RefSplit(std::string Path)
{
    Parts P;
    if (Path.size() > HP_MAXPATH)
        Path.resize(HP_MAXPATH);
    size_t Start = HP_HAS_DRIVES && Path.size() >= 2 && Path[1] == ':' ? 2 : 0;
    P.Drive = Path.substr(0, Start);
    size_t NameStart = Path.size();
    while (NameStart > Start && !IsSep(Path[NameStart - 1]))
        NameStart--;
    std::string Last = Path.substr(NameStart);
    if (Last == "." || Last == "..")
        NameStart = Path.size();
    P.Dir = Path.substr(Start, NameStart - Start);
    Last = Path.substr(NameStart);
    size_t Dot = Last.rfind('.');
    if (Dot == std::string::npos)
        Dot = Last.size();
    P.Name = Last.substr(0, Dot);
    P.Ext = Last.substr(Dot);
    return P;
}

std::string Cut(const std::string &S, size_t Size)
{
    return S.substr(0, Size - 1);
}

std::string RefMerge(const Parts &P)
{
    std::string Out;
    if (!P.Drive.empty())
        Out += P.Drive[0] + std::string(":");
    if (!P.Dir.empty()) {
        Out += P.Dir;
        if (!IsSep(Out.back()))
            Out += HP_DIRSEP;
    }
    Out += P.Name;
    if (!P.Ext.empty()) {
        if (P.Ext[0] != '.')
            Out += '.';
        Out += P.Ext;
    }
    return Out;
}

[[noreturn]] void Mismatch(const char *What, const std::string &Input,
                           const std::string &Got, const std::string &Expected)
{
    fprintf(stderr, "MISMATCH: %s of \"%s\"\n  got      \"%s\"\n  expected \"%s\"\n",
            What, Input.c_str(), Got.c_str(), Expected.c_str());
    abort();
}

// A buffer of exactly Size bytes, filled with a byte that is not NUL.
std::unique_ptr<char[]> Buffer(size_t Size)
{
    std::unique_ptr<char[]> B(new char[Size]);
    memset(B.get(), 'X', Size);
    return B;
}

void CheckSplit(const std::string &Path, bool SomeNull)
{
    auto Drive = Buffer(HP_MAXDRIVE), Dir = Buffer(HP_MAXDIR);
    auto Name = Buffer(HP_MAXFILE), Ext = Buffer(HP_MAXEXT);
    // with SomeNull the directory and extension are not asked for
    fnsplit(Path.c_str(), Drive.get(), SomeNull ? nullptr : Dir.get(), Name.get(),
            SomeNull ? nullptr : Ext.get());
    Parts R = RefSplit(Path);
    if (Drive.get() != Cut(R.Drive, HP_MAXDRIVE))
        Mismatch("drive", Path, Drive.get(), Cut(R.Drive, HP_MAXDRIVE));
    if (!SomeNull && Dir.get() != Cut(R.Dir, HP_MAXDIR))
        Mismatch("directory", Path, Dir.get(), Cut(R.Dir, HP_MAXDIR));
    if (Name.get() != Cut(R.Name, HP_MAXFILE))
        Mismatch("name", Path, Name.get(), Cut(R.Name, HP_MAXFILE));
    if (!SomeNull && Ext.get() != Cut(R.Ext, HP_MAXEXT))
        Mismatch("extension", Path, Ext.get(), Cut(R.Ext, HP_MAXEXT));

    // What the walker relies on: the parts, when none was cut, are the
    // path's first HP_MAXPATH characters; the name and extension hold no
    // separator; the extension is empty or one dot and what follows it.
    std::string Whole = R.Drive + R.Dir + R.Name + R.Ext;
    if (Whole != Path.substr(0, HP_MAXPATH))
        Mismatch("parts joined", Path, Whole, Path.substr(0, HP_MAXPATH));
    for (char C : R.Name + R.Ext)
        if (IsSep(C))
            Mismatch("separator in the last component", Path, R.Name + R.Ext, "");
    if (!R.Ext.empty() && (R.Ext[0] != '.' || R.Ext.find('.', 1) != std::string::npos))
        Mismatch("extension shape", Path, R.Ext, "");

    // Merging the parts of a path that fitted gives the path back, when
    // its directory part already ends in a separator.
    if (!SomeNull && Whole == Path && R.Dir.size() < HP_MAXDIR && R.Name.size() < HP_MAXFILE &&
        R.Ext.size() < HP_MAXEXT && (R.Dir.empty() || IsSep(R.Dir.back()))) {
        auto Merged = Buffer(Path.size() + 1);
        fnmerge(Merged.get(), Drive.get(), Dir.get(), Name.get(), Ext.get());
        if (Merged.get() != Path)
            Mismatch("round trip", Path, Merged.get(), Path);
    }
}

void CheckMerge(const Parts &P)
{
    std::string Expected = RefMerge(P);
    auto Out = Buffer(Expected.size() + 1);
    fnmerge(Out.get(), P.Drive.c_str(), P.Dir.c_str(), P.Name.c_str(), P.Ext.c_str());
    if (Out.get() != Expected)
        Mismatch("merge", P.Drive + "|" + P.Dir + "|" + P.Name + "|" + P.Ext, Out.get(),
                 Expected);
    // absent parts are alike to empty ones
    if (P.Drive.empty() && P.Dir.empty() && P.Ext.empty()) {
        auto Out2 = Buffer(Expected.size() + 1);
        fnmerge(Out2.get(), nullptr, nullptr, P.Name.c_str(), nullptr);
        if (Out2.get() != Expected)
            Mismatch("merge with absent parts", P.Name, Out2.get(), Expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    std::vector<std::string> Fields;
    size_t Pos = 0;
    while (Pos <= Size && Fields.size() < 5) {
        const void *Nul = Pos < Size ? memchr(Data + Pos, 0, Size - Pos) : nullptr;
        size_t Len = Nul ? size_t(static_cast<const uint8_t *>(Nul) - (Data + Pos)) : Size - Pos;
        Fields.emplace_back(reinterpret_cast<const char *>(Data + Pos), Len);
        Pos += Len + 1;
    }
    Fields.resize(5);
    CheckSplit(Fields[0], Size > 0 && (Data[Size - 1] & 1));
    CheckMerge({Fields[1], Fields[2], Fields[3], Fields[4]});
    return 0;
}
