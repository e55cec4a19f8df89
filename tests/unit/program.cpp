// The unit tests' access to the program's main module, through its entry
// points (hexpry.h).  A run's allocations go through TestAlloc, which can
// be told to fail; the process set-up is left out, since the test process
// owns its own streams.
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "hexpry.h"
#include "program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace hexprytest {

// Takes effect only while hexprySystem.Alloc is TestAlloc, which RunMain installs and leaves in
// place.
bool FailAllocation = false;

namespace {
void *TestAlloc(size_t Size)
{
    return FailAllocation ? nullptr : malloc(Size);
}

// Fn is a plain function pointer with no result, so the Call functions leave theirs in the Last
// variables, and CallMain takes its arguments from MainArgs.
std::string Capture(void (*Fn)(const char *), const char *Arg)
{
    // Text still in stdio's buffer from before would otherwise land in the capture; the second
    // flush pushes out what Fn left there before the capture ends.
    fflush(stdout);
    testing::internal::CaptureStdout();
    Fn(Arg);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

int LastOptionResult;
void CallOption(const char *Arg) { LastOptionResult = hexpryOption(Arg); }

std::vector<std::string> MainArgs;
int LastMainResult;
void CallMain(const char *)
{
    // The pointers lead into MainArgs' own strings, so MainArgs must stay unchanged until the run
    // returns. The closing null is not counted in the size passed on.
    std::vector<char *> Argv;
    for (std::string &A : MainArgs)
        Argv.push_back(&A[0]);
    Argv.push_back(nullptr);
    LastMainResult = hexpryRun(int(MainArgs.size()), Argv.data());
}
}  // namespace

int RunMain(const std::vector<std::string> &Args, std::string *Printed)
{
    MainArgs = {"hexpry32"};
    MainArgs.insert(MainArgs.end(), Args.begin(), Args.end());
    hexprySystem.Alloc = TestAlloc;
    *Printed = Capture(CallMain, nullptr);
    return LastMainResult;
}

void ResetState() { hexpryReset(); }

int Option(const std::string &Arg, std::string *Printed)
{
    *Printed = Capture(CallOption, Arg.c_str());
    return LastOptionResult;
}

std::vector<unsigned char> Pattern()
{
    const unsigned char *Bytes;
    int Length = hexpryPattern(&Bytes);
    return std::vector<unsigned char>(Bytes, Bytes + Length);
}

bool Subdirs() { return hexprySubdirs() != 0; }

void CallScanFile(const char *Path)
{
    EXPECT_TRUE(hexpryScanFile(Path));
}

std::string ScanFile(const std::string &Path)
{
    return Capture(CallScanFile, Path.c_str());
}

std::string WriteTempFile(const std::vector<unsigned char> &Data)
{
    // mkstemp overwrites the X's in place, so this must be a writable array, and afterwards it
    // holds the real path.
    char Name[] = "/tmp/hexpry-unit-XXXXXX";
    int Fd = mkstemp(Name);
    EXPECT_GE(Fd, 0);
    size_t Done = 0;
    // write may take fewer bytes than asked, so each turn goes on from Done.
    while (Done < Data.size()) {
        ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
        if (N <= 0)
            break;
        Done += size_t(N);
    }
    close(Fd);
    return Name;
}

std::string MakeTempDir(const std::string &Prefix)
{
    std::string Name = Prefix + "XXXXXX";
    return mkdtemp(&Name[0]) != nullptr ? Name : std::string();
}

bool PutFile(const std::string &Dir, const std::string &Rel, const std::string &Data)
{
    const std::string Path = Dir + "/" + Rel;
    // Starts past the slash that joins Dir and Rel: for "sub1/deep/b.bin" it makes Dir/sub1, then
    // Dir/sub1/deep. A mkdir that fails because the folder exists does no harm; a folder really
    // lacking makes fopen fail.
    for (size_t Slash = Dir.size() + 1; (Slash = Path.find('/', Slash)) != std::string::npos;
         Slash++)
        mkdir(Path.substr(0, Slash).c_str(), 0755);
    FILE *F = fopen(Path.c_str(), "wb");
    if (F == nullptr)
        return false;
    bool Written = fwrite(Data.data(), 1, Data.size(), F) == Data.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors in flushing the buffer.
    return fclose(F) == 0 && Written;
}

namespace {
int RemoveOne(const char *Path, const struct stat *St, int Type, struct FTW *Walk)
{
    (void)St;
    (void)Walk;
    // FTW_DEPTH delivers a folder as FTW_DP after its contents, so rmdir finds it empty. A nonzero
    // result stops the walk.
    return (Type == FTW_DP ? rmdir(Path) : unlink(Path)) == 0 ? 0 : -1;
}
}  // namespace

bool RemoveTree(const std::string &Dir)
{
    return !Dir.empty() && nftw(Dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::vector<unsigned long long> ReportOffsets(const std::string &Report)
{
    std::vector<unsigned long long> Offsets;
    size_t Pos = 0;
    int Line = 0;
    // "\n/tmp/f\n0000000A\n" gives the single offset 10.
    while (Pos < Report.size()) {
        size_t End = Report.find('\n', Pos);
        if (End == std::string::npos)
            End = Report.size();
        // line 0 is empty, line 1 the path, then the offsets
        if (Line >= 2)
            Offsets.push_back(std::stoull(Report.substr(Pos, End - Pos), nullptr, 16));
        Pos = End + 1;
        Line++;
    }
    return Offsets;
}

std::vector<unsigned long long> NaiveSearch(const std::vector<unsigned char> &Data,
                                            const std::vector<unsigned char> &Pat)
{
    std::vector<unsigned long long> Offsets;
    if (Pat.empty() || Data.size() < Pat.size())
        return Offsets;
    // Advancing by one finds overlapping matches too: 41 41 in 41 41 41 is at 0 and 1.
    for (size_t i = 0; i + Pat.size() <= Data.size(); i++)
        if (std::equal(Pat.begin(), Pat.end(), Data.begin() + long(i)))
            Offsets.push_back(i);
    return Offsets;
}

void SetPattern(const std::vector<unsigned char> &Pat)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Arg = "-s";
    for (unsigned char B : Pat) {
        // High digit first: the byte 0xAB becomes "AB".
        Arg += Digits[B >> 4];
        Arg += Digits[B & 15];
    }
    std::string Printed;
    Option(Arg, &Printed);
    ASSERT_EQ(Printed, "");
    ASSERT_EQ(Pattern(), Pat);
}

}  // namespace hexprytest
