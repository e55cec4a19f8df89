// A tree in the page cache but for a few files paged out (memory
// pressure, a pageout daemon) is searched as a warm one: the walk is not
// widened for a cold tree, and every file is still found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/tuning.h"
#include "platform/posix/descent.h"
#include "program.h"

using namespace hexprytest;

namespace {

constexpr int Folders = 40;
constexpr int PerFolder = 34;

std::string Rel(int F, int I)
{
    char Name[32];
    snprintf(Name, sizeof Name, "d%02d/f%03d.bin", F, I);
    return Name;
}

// Whether the page cache holds the first page of Path.
bool Cached(const std::string &Path)
{
    int Fd = open(Path.c_str(), O_RDONLY);
    if (Fd < 0)
        return false;
    void *At = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, Fd, 0);
    close(Fd);
    if (At == MAP_FAILED)
        return false;
    unsigned char In = 0;
    bool Held = mincore(At, 4096, &In) == 0 && (In & 1) != 0;
    munmap(At, 4096);
    return Held;
}

bool Drop(const std::string &Path)
{
    int Fd = open(Path.c_str(), O_RDONLY);
    if (Fd < 0)
        return false;
    bool Done = fdatasync(Fd) == 0 && posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(Fd);
    return Done;
}

// A tree of small files, each holding "A" after 2,000 bytes, searched
// with four threads; the tuning, the walk's widening and the tree are
// put back whatever the case's end.
class PagedOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        Saved = hexpry::Tuning();
        hexpry::Tuning().Threads = 4;
        Dir = MakeTempDir("/tmp/hexpry-pagedout-");
        ASSERT_FALSE(Dir.empty());
        for (int F = 0; F < Folders; F++)
            for (int I = 0; I < PerFolder; I++) {
                ASSERT_TRUE(PutFile(Dir, Rel(F, I), std::string(2000, 'x') + "A"));
                Want += "\n" + Dir + "/" + Rel(F, I) + "\n000007D0\n";
            }
    }
    void TearDown() override
    {
        posixdir::ForgetWidened();
        hexpry::Tuning() = Saved;
        EXPECT_TRUE(RemoveTree(Dir));
    }
    std::string Search()
    {
        std::string Printed;
        ResetState();
        EXPECT_EQ(RunMain({"-s41", "-d", Dir + "/*"}, &Printed), 0);
        return Printed;
    }
    hexpry::EngineTuning Saved;
    std::string Dir, Want;
};

TEST_F(PagedOut, AFewFilesPagedOutLeaveTheWalkAsWarm)
{
    ASSERT_EQ(Search(), Want);  // all in memory now

    // one file a folder paged out: each lies further from the next than
    // the run of cached files after which the fetch stage rests
    bool Dropped = true;
    for (int F = 0; F < Folders; F++)
        Dropped = Drop(Dir + "/" + Rel(F, PerFolder / 2)) && Dropped;
    if (!Dropped || Cached(Dir + "/" + Rel(0, PerFolder / 2)))
        GTEST_SKIP() << "this file system keeps the pages of a file asked to drop them";
    posixdir::ForgetWidened();
    EXPECT_EQ(Search(), Want);
    EXPECT_EQ(posixdir::WidenedTo(), 0) << "the walk was widened for a cold tree";
}

}  // namespace
