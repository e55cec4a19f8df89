// Fuzz target: the directory walker over a made-up tree.  The input
// builds a tree of files, directories and links back to ancestors, then
// one file argument (a directory part, a name pattern, with or without
// -d).  The walker runs on a fake platform layer that serves that tree,
// and must hand the callback exactly the paths a reference walk gives:
// depth first, files before subdirectories, in name order, hidden names
// left out, no directory twice on the descent chain, and every path or
// pattern that would not fit the platform's buffers skipped.
//
// Built with this machine's path rules, and with HEXPRY_DOS the DOS ones
// (buffers of 66 and 80 characters, 8.3 names, both separators, drives).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dirspan.h"
#include "platform/platform.h"
#include "platform/wildmat.h"

namespace {

struct Node {
    std::string Name;
    bool Dir = false;
    int Target = -1;  // a directory link: the node it leads to
    std::vector<int> Kids;
};
std::vector<Node> Nodes;  // Nodes[0] is the current directory

int Resolve(int N) { return Nodes[size_t(N)].Target >= 0 ? Nodes[size_t(N)].Target : N; }

bool IsSep(char C) { return HP_ISSEP(C); }

[[noreturn]] void Fail(const char *What, const std::string &Detail)
{
    fprintf(stderr, "MISMATCH: %s: %s\n", What, Detail.c_str());
    abort();
}

// The node a directory part names, or -1.
int Lookup(const std::string &Dir)
{
    int N = 0;
    size_t i = 0;
    while (i < Dir.size()) {
        size_t j = i;
        while (j < Dir.size() && !IsSep(Dir[j]))
            j++;
        std::string Comp = Dir.substr(i, j - i);
        i = j + 1;
        if (Comp.empty())
            continue;
        int Found = -1;
        for (int K : Nodes[size_t(N)].Kids)
            if (Nodes[size_t(K)].Dir && Nodes[size_t(K)].Name == Comp)
                Found = Resolve(K);
        if (Found < 0)
            return -1;
        N = Found;
    }
    return N;
}

// Kids of N in name order.
std::vector<int> Sorted(int N)
{
    std::vector<int> K = Nodes[size_t(N)].Kids;
    std::sort(K.begin(), K.end(),
              [](int A, int B) { return Nodes[size_t(A)].Name < Nodes[size_t(B)].Name; });
    return K;
}

// ------------------------------------------------ the fake platform layer

struct Found {
    std::string Name;
    char Attrib;
};
std::vector<std::vector<Found>> Searches;
std::vector<size_t> SearchPos;
std::vector<int> Chain;

int Deliver(struct ffblk *Ff)
{
    int Id;
    memcpy(&Id, &Ff->ff_reserved, sizeof Id);
    if (Id < 0 || SearchPos[size_t(Id)] >= Searches[size_t(Id)].size())
        return 1;
    const Found &F = Searches[size_t(Id)][SearchPos[size_t(Id)]++];
    if (F.Name.size() >= sizeof Ff->ff_name)
        Fail("name does not fit ff_name", F.Name);
    strcpy(Ff->ff_name, F.Name.c_str());
    Ff->ff_attrib = F.Attrib;
    return 0;
}

std::vector<std::string> Patterns;  // every pattern the walker searched

}  // namespace

extern "C" int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib)
{
    std::string P = Pattern;
    if (P.size() >= HP_MAXPATH)
        Fail("search pattern longer than the path buffer", P);
    Patterns.push_back(P);
    int Id = -1;
    memcpy(&Ff->ff_reserved, &Id, sizeof Id);
    size_t Start = HP_HAS_DRIVES && P.size() >= 2 && P[1] == ':' ? 2 : 0;
    size_t NameStart = P.size();
    while (NameStart > Start && !IsSep(P[NameStart - 1]))
        NameStart--;
    std::string Name = P.substr(NameStart);
    int N = Lookup(P.substr(Start, NameStart - Start));
    if (Name.empty() || N < 0)
        return 1;
    std::vector<Found> List;
    for (int K : Sorted(N)) {
        const Node &E = Nodes[size_t(K)];
        if (E.Name[0] == '.' || !wildmatch(Name.c_str(), E.Name.c_str()))
            continue;
        if (!E.Dir)
            List.push_back({E.Name, 0});
        else if (Attrib & FA_DIREC)
            List.push_back({E.Name, FA_DIREC});
    }
    Id = int(Searches.size());
    Searches.push_back(List);
    SearchPos.push_back(0);
    memcpy(&Ff->ff_reserved, &Id, sizeof Id);
    return Deliver(Ff);
}

extern "C" int findnext(struct ffblk *Ff) { return Deliver(Ff); }

extern "C" int platDirEnter(const char *Drive, const char *Dir)
{
    (void)Drive;
    int N = Lookup(Dir);
    if (N >= 0 && std::find(Chain.begin(), Chain.end(), N) != Chain.end())
        return 0;
    Chain.push_back(N);
    return 1;
}

extern "C" void platDirLeave(void)
{
    if (Chain.empty())
        Fail("platDirLeave without platDirEnter", "");
    Chain.pop_back();
}

namespace {

std::vector<std::string> Got;
void Callback(const char *Path)
{
    if (strlen(Path) >= HP_MAXPATH)
        Fail("path longer than the path buffer", Path);
    Got.push_back(Path);
}

// ------------------------------------------------------- the reference

struct Walk {
    std::string Drive;  // as typed
    std::string Pattern;
    bool Subdirs;
    std::vector<std::string> Paths;

    void Level(const std::string &Dir, int N, std::vector<int> OnChain)
    {
        if (Subdirs) {
            if (std::find(OnChain.begin(), OnChain.end(), N) != OnChain.end())
                return;
            OnChain.push_back(N);
        }
        std::string Prefix = Drive + Dir;
        if (!Dir.empty() && !IsSep(Dir.back()))
            Prefix += HP_DIRSEP;
        std::vector<int> Kids = Sorted(N);
        for (int K : Kids) {
            const Node &E = Nodes[size_t(K)];
            if (!E.Dir && E.Name[0] != '.' && wildmatch(Pattern.c_str(), E.Name.c_str()) &&
                Prefix.size() + E.Name.size() < HP_MAXPATH)
                Paths.push_back(Prefix + E.Name);
        }
        if (!Subdirs || Prefix.size() + 3 >= HP_MAXPATH)
            return;
        for (int K : Kids) {
            const Node &E = Nodes[size_t(K)];
            if (!E.Dir || E.Name[0] == '.')
                continue;
            std::string Sub = Prefix.substr(Drive.size()) + E.Name + HP_DIRSEP;
            if (Sub.size() >= HP_MAXDIR || Drive.size() + Sub.size() + Pattern.size() >= HP_MAXPATH)
                continue;
            Level(Sub, Resolve(K), OnChain);
        }
    }
};

class Reader {
public:
    Reader(const uint8_t *D, size_t N) : D(D), N(N) {}
    unsigned Byte() { return P < N ? D[P++] : 0; }
    bool Done() const { return P >= N; }

private:
    const uint8_t *D;
    size_t N;
    size_t P = 0;
};

// A name from a seed byte and a length: letters, digits and dots, 8.3
// on DOS.
std::string MakeName(unsigned Seed, unsigned Len, const char *Alphabet)
{
    std::string S;
    size_t A = strlen(Alphabet);
    for (unsigned i = 0; i < Len; i++)
        S += Alphabet[(Seed + i * 7 + i * i) % A];
    return S;
}

std::string NewName(Reader &R, bool Pattern)
{
    unsigned Seed = R.Byte();
    unsigned Shape = R.Byte();
    const char *Alphabet = Pattern ? "a?*Bb1a" : "aAbB1_";
    std::string Name;
    if (!HP_CUTS_NAMES) {
        Name = MakeName(Seed, 1 + Shape % (Pattern ? 8 : 80), Alphabet);
        if (Shape & 0x80)
            Name[Name.size() / 2] = '.';
        if ((Shape & 0x40) && !Pattern)
            Name[0] = '.';
    } else {
        Name = MakeName(Seed, 1 + Shape % 8, Alphabet);
        if (Shape & 0x80)
            Name += "." + MakeName(Seed + 3, (Shape >> 3) % 4, Alphabet);
        if ((Shape & 0x40) && !Pattern && Name.size() < 12)
            Name = "." + Name.substr(0, 7);
    }
    return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    Reader R(Data, Size);
    Nodes.assign(1, Node());
    Nodes[0].Dir = true;
    std::vector<int> Path{0};  // the directory being filled, and its ancestors
    unsigned Ops = R.Byte();
    for (unsigned Op = 0; Op < Ops && !R.Done() && Nodes.size() < 400; Op++) {
        unsigned Kind = R.Byte() % 8;
        int Here = Path.back();
        if (Kind == 5) {
            if (Path.size() > 1)
                Path.pop_back();
            continue;
        }
        if (Kind == 7) {  // enter an existing subdirectory
            for (int K : Nodes[size_t(Here)].Kids)
                if (Nodes[size_t(K)].Dir && Nodes[size_t(K)].Target < 0) {
                    Path.push_back(K);
                    break;
                }
            continue;
        }
        Node E;
        E.Name = NewName(R, false);
        bool Taken = false;
        for (int K : Nodes[size_t(Here)].Kids)
            Taken = Taken || Nodes[size_t(K)].Name == E.Name;
        if (Taken)
            continue;
        E.Dir = Kind >= 3;
        if (Kind == 6)
            E.Target = Path[R.Byte() % Path.size()];
        int Id = int(Nodes.size());
        Nodes.push_back(E);
        Nodes[size_t(Here)].Kids.push_back(Id);
        if (Kind == 3 || Kind == 4)
            Path.push_back(Id);
    }

    // The argument: a drive (DOS), the directory part down some
    // subdirectories, then a name pattern.
    Walk W;
    unsigned Flags = R.Byte();
    W.Subdirs = (Flags & 1) != 0;
    if (HP_HAS_DRIVES && (Flags & 2))
        W.Drive = "C:";
    std::string Dir;
    int N = 0;
    for (unsigned Depth = R.Byte() % 64; Depth > 0; Depth--) {
        int Next = -1;
        unsigned Pick = R.Byte();
        std::vector<int> Dirs;
        for (int K : Nodes[size_t(N)].Kids)
            if (Nodes[size_t(K)].Dir)
                Dirs.push_back(K);
        if (Dirs.empty())
            break;
        Next = Dirs[Pick % Dirs.size()];
        Dir += Nodes[size_t(Next)].Name;
        Dir += (HP_ISSEP('\\') && (Pick & 0x80)) ? '\\' : '/';
        N = Resolve(Next);
    }
    W.Pattern = NewName(R, true);
    std::string Arg = W.Drive + Dir + W.Pattern;

    if (Arg.size() < HP_MAXPATH && Dir.size() < HP_MAXDIR)
        W.Level(Dir, N, {});

    Got.clear();
    Searches.clear();
    SearchPos.clear();
    Chain.clear();
    Patterns.clear();
    dirspanEnumFiles(Arg.c_str(), W.Subdirs, Callback);
    if (!Chain.empty())
        Fail("descent chain left open", Arg);
    if (Got != W.Paths) {
        std::string Detail = Arg + (W.Subdirs ? " with -d" : "") + "\n  got:";
        for (const std::string &P : Got)
            Detail += "\n    " + P;
        Detail += "\n  expected:";
        for (const std::string &P : W.Paths)
            Detail += "\n    " + P;
        Fail("paths", Detail);
    }
    return 0;
}
