// Builds the program's main module into the tests, with its entry renamed,
// so that its private decoder and scanner can be driven directly.  Its
// allocation goes through TestMalloc, which can be told to fail, and the
// process set-up is left out: the test process owns its own streams.
#include <stdlib.h>

#include "platform/platform.h"

namespace hexprytest {
bool FailAllocation = false;
}
static void *TestMalloc(size_t Size)
{
    return hexprytest::FailAllocation ? nullptr : malloc(Size);
}

#define malloc TestMalloc
#define platStartup(Argc, Argv) ((void)0)
#define main hexpryMain
#include "hexpry.cpp"
#undef main
#undef platStartup
#undef malloc

#include "program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace hexprytest {

namespace {
std::string Capture(void (*Fn)(const char *), const char *Arg)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    Fn(Arg);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

int LastOptionResult;
void CallOption(const char *Arg) { LastOptionResult = ProcessOptionArg(Arg); }

std::vector<std::string> MainArgs;
int LastMainResult;
void CallMain(const char *)
{
    std::vector<char *> Argv;
    for (std::string &A : MainArgs)
        Argv.push_back(&A[0]);
    Argv.push_back(nullptr);
    LastMainResult = hexpryMain(int(MainArgs.size()), Argv.data());
}
}  // namespace

int RunMain(const std::vector<std::string> &Args, std::string *Printed)
{
    MainArgs = {"hexpry32"};
    MainArgs.insert(MainArgs.end(), Args.begin(), Args.end());
    // the entry takes its own buffer: let go of one ScanFile made
    free(InputBuffer);
    InputBuffer = nullptr;
    *Printed = Capture(CallMain, nullptr);
    InputBuffer = nullptr;
    return LastMainResult;
}

void ResetState()
{
    DoSubdirs = 0;
    SearchStringLength = 0;
    memset(SearchString, 0, sizeof SearchString);
}

int Option(const std::string &Arg, std::string *Printed)
{
    *Printed = Capture(CallOption, Arg.c_str());
    return LastOptionResult;
}

std::vector<unsigned char> Pattern()
{
    return std::vector<unsigned char>(SearchString, SearchString + SearchStringLength);
}

bool Subdirs() { return DoSubdirs != 0; }

std::string ScanFile(const std::string &Path)
{
    if (InputBuffer == nullptr)
        InputBuffer = static_cast<unsigned char *>(malloc(INPUT_BUFFER_SIZE));
    return Capture(ProcessFile, Path.c_str());
}

std::string WriteTempFile(const std::vector<unsigned char> &Data)
{
    char Name[] = "/tmp/hexpry-unit-XXXXXX";
    int Fd = mkstemp(Name);
    EXPECT_GE(Fd, 0);
    size_t Done = 0;
    while (Done < Data.size()) {
        ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
        if (N <= 0)
            break;
        Done += size_t(N);
    }
    close(Fd);
    return Name;
}

std::vector<unsigned long long> ReportOffsets(const std::string &Report)
{
    std::vector<unsigned long long> Offsets;
    size_t Pos = 0;
    int Line = 0;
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
        Arg += Digits[B >> 4];
        Arg += Digits[B & 15];
    }
    std::string Printed;
    Option(Arg, &Printed);
    ASSERT_EQ(Printed, "");
    ASSERT_EQ(Pattern(), Pat);
}

}  // namespace hexprytest
