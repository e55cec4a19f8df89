// Many exact names under a descent, as the shell expands `-d top/*`: the
// listings of top and of every folder below it are read once and reused
// by the arguments (and runs) that follow, and a folder changed between
// two of them is listed afresh, so each run prints what fresh listings
// show.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/keptroot.h"
#include "platform/posix/listing.h"
#include "platform/posix/tuning.h"
#include "program.h"

using namespace hexprytest;

namespace {

class KeptListings : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeTempDir("/tmp/hexpry-kept-");
        ASSERT_FALSE(Dir.empty());
        Top = Dir + "/top/";
        // "A" at a different offset in each file, so the report tells
        // which one was read
        for (const char *F : {"a.bin", "b.bin", "c.bin", "sub1/a.bin", "sub1/deep/b.bin",
                              "sub2/c.bin", "sub2/a.bin", "sub3/x.bin", "sub3/mid/deep/a.bin"})
            Put(F);
        SavedKnobs = hexpry::PosixKnobs();
        // a folder's listing is kept only once the folder has been quiet
        // for a couple of seconds
        sleep(3);
    }
    void TearDown() override
    {
        hexpry::PosixKnobs() = SavedKnobs;
        ASSERT_TRUE(RemoveTree(Dir));
    }
    void Put(const std::string &Rel)
    {
        ASSERT_TRUE(PutFile(Dir, "top/" + Rel, std::string(Rel.size() % 7, 'x') + "A"));
    }
    // The report of the file Rel under top, as Put wrote it.
    std::string Report(const std::string &Rel)
    {
        char Offset[16];
        snprintf(Offset, sizeof Offset, "%08X", unsigned(Rel.size() % 7));
        return "\n" + Top + Rel + "\n" + Offset + "\n";
    }
    // One run over the exact names Names of top with a descent: what it
    // printed, and how many folders it listed.
    unsigned long Run(const std::vector<std::string> &Names, std::string *Printed)
    {
        std::vector<std::string> Args = {"-s41", "-d"};
        for (const std::string &N : Names)
            Args.push_back(Top + N);
        ResetState();
        unsigned long Before = posixdir::ListingsRead();
        EXPECT_EQ(RunMain(Args, Printed), 0);
        return posixdir::ListingsRead() - Before;
    }
    // The same run with nothing kept from before and nothing kept for
    // later: what fresh listings show.
    std::string Fresh(const std::vector<std::string> &Names)
    {
        posixdir::ForgetKept();
        long long Budget = hexpry::PosixKnobs().KeptBytes;
        hexpry::PosixKnobs().KeptBytes = 0;
        std::string Printed;
        Run(Names, &Printed);
        hexpry::PosixKnobs().KeptBytes = Budget;
        return Printed;
    }
    std::string Dir, Top;
    hexpry::PosixTuning SavedKnobs;
    const std::vector<std::string> Names = {"a.bin", "b.bin", "c.bin", "none.bin", "a.bin"};
};

// Each name is found in top and in every folder below it, in the walk's
// order, argument after argument; once top and the folders below have
// been read for the second argument, nothing is listed again, in this
// run or the next.
TEST_F(KeptListings, ReadOnceForManyNames)
{
    std::string Printed;
    const std::string A = Report("a.bin") + Report("sub1/a.bin") + Report("sub2/a.bin") +
                          Report("sub3/mid/deep/a.bin");
    const std::string B = Report("b.bin") + Report("sub1/deep/b.bin");
    const std::string C = Report("c.bin") + Report("sub2/c.bin");
    // the first argument lists top and its six folders; the second
    // lists the six again to keep them (top is kept from the first)
    EXPECT_EQ(Run(Names, &Printed), 13u);
    EXPECT_EQ(Printed, A + B + C + A);
    EXPECT_EQ(Run(Names, &Printed), 0u);
    EXPECT_EQ(Printed, A + B + C + A);
}

// A folder changed since its listing was kept is listed afresh, whichever
// folder it is and whatever the change: each run prints what fresh
// listings show, and what changed is in it.
TEST_F(KeptListings, ChangedFolderListedAfresh)
{
    struct Change {
        const char *What;
        const char *Command;  // run in top
        const char *Shows;    // a line the output holds after it, or
        const char *Gone;     // one it no longer holds
    } Changes[] = {
        {"a file added deep below", "echo A > sub1/deep/a.bin", "sub1/deep/a.bin", nullptr},
        {"a file removed", "rm sub2/c.bin", nullptr, "sub2/c.bin"},
        {"a file renamed", "mv sub1/a.bin sub1/b.bin", "sub1/b.bin", "sub1/a.bin"},
        // deep itself is not changed: it is no longer where it was
        {"a folder moved aside and another made in its place",
         "mv sub3/mid sub3/old && mkdir -p sub3/mid/deep && echo xxA > sub3/mid/deep/c.bin",
         "sub3/mid/deep/c.bin", "sub3/mid/deep/a.bin"},
        {"folders renamed and added in top", "mv sub3 sub0 && mkdir sub4 && cp a.bin sub4/",
         "sub4/a.bin", nullptr},
    };
    for (const Change &C : Changes) {
        SCOPED_TRACE(C.What);
        std::string Printed;
        Run(Names, &Printed);  // kept again after the fresh run before
        // what is listed still: only the folders changed just before
        unsigned long Before = Run(Names, &Printed);
        ASSERT_EQ(system(("cd '" + Top + "' && " + C.Command).c_str()), 0);
        EXPECT_GT(Run(Names, &Printed), Before);
        std::string Want = Fresh(Names);
        EXPECT_EQ(Printed, Want);
        if (C.Shows != nullptr) {
            EXPECT_NE(Want.find(Top + C.Shows + "\n"), std::string::npos);
        }
        if (C.Gone != nullptr) {
            EXPECT_EQ(Want.find(Top + C.Gone + "\n"), std::string::npos);
        }
    }
}

// Past the budget, the folders not kept are listed for every argument:
// the output stays what fresh listings show, whatever the budget.
TEST_F(KeptListings, PastTheBudgetListedAgain)
{
    const std::string Want = Fresh(Names);
    for (long long Budget : {0LL, 600LL, 1500LL, 4000LL, -1LL}) {
        SCOPED_TRACE(Budget);
        posixdir::ForgetKept();
        hexpry::PosixKnobs().KeptBytes = Budget;
        std::string Printed;
        unsigned long First = Run(Names, &Printed);
        EXPECT_EQ(Printed, Want);
        unsigned long Next = Run(Names, &Printed);
        EXPECT_EQ(Printed, Want);
        // nothing kept lists all seven folders for each of the five names
        if (Budget == 0) {
            EXPECT_EQ(Next, 35u);
        }
        if (Budget == -1) {
            EXPECT_EQ(Next, 0u);
        }
        EXPECT_LE(Next, First);
    }
}

}  // namespace
