// Names typed without wildcards: each is looked up by itself, so its cost
// does not grow with its folder; only a pattern or a descent reads one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/listing.h"
#include "platform/posix/typed.h"
#include "program.h"

using namespace hexprytest;

namespace {

// A folder of a few files, each holding "A" at its own offset.
class NamedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeTempDir("/tmp/hexpry-named-");
        ASSERT_FALSE(Dir.empty());
        ASSERT_TRUE(PutFile(Dir, "a.bin", "A"));
        ASSERT_TRUE(PutFile(Dir, "b.bin", "xA"));
        ASSERT_TRUE(PutFile(Dir, "sub/c.bin", "xxA"));
    }
    void TearDown() override { ASSERT_TRUE(RemoveTree(Dir)); }
    // The folders read by one run of the program with Args, and what it printed.
    unsigned long Listings(const std::vector<std::string> &Args, std::string *Printed)
    {
        ResetState();
        unsigned long Before = posixdir::ListingsRead();
        EXPECT_EQ(RunMain(Args, Printed), 0);
        return posixdir::ListingsRead() - Before;
    }
    std::string Dir;
};

TEST_F(NamedFiles, NamedOrMissingFilesReadNoFolder)
{
    std::string Printed;
    EXPECT_EQ(Listings({"-s41", Dir + "/a.bin", Dir + "/b.bin", Dir + "/none.bin"}, &Printed), 0u);
    EXPECT_EQ(Printed, "\n" + Dir + "/a.bin\n00000000\n\n" + Dir + "/b.bin\n00000001\n");
}

TEST_F(NamedFiles, PatternsAndDescentsReadTheirFolders)
{
    std::string Printed;
    EXPECT_EQ(Listings({"-s41", Dir + "/a.*"}, &Printed), 1u);
    EXPECT_EQ(Printed, "\n" + Dir + "/a.bin\n00000000\n");
    // the top folder and sub, each once: the exact name below the top is
    // found in the listing the descent reads anyway
    EXPECT_EQ(Listings({"-s41", "-d", Dir + "/c.bin"}, &Printed), 2u);
    EXPECT_EQ(Printed, "\n" + Dir + "/sub/c.bin\n00000002\n");
}

// The record of typed names, which decides whether a link is followed:
// every name recorded is found again, past the table's growth and the
// moves of the names' block as it grows, and once more after being typed
// twice; no name that only shares a prefix, a hash bucket or a length
// with one is taken for it.
TEST(TypedNames, EveryNameRecordedAndNoOther)
{
    const std::string Long(70000, 'x');  // longer than a block of names
    std::vector<std::string> Names;
    for (int I = 0; I < 30000; I++)
        Names.push_back("typed-rec/" + std::to_string(I) + (I % 1000 == 7 ? Long : ""));
    for (const std::string &N : Names)
        posixdir::Typed(N.c_str());
    posixdir::Typed(Names[3].c_str());
    for (const std::string &N : Names)
        ASSERT_TRUE(posixdir::IsTyped(N.c_str())) << N.substr(0, 40);
    for (const char *Other : {"typed-rec/", "typed-rec/30000", "typed-rec/1 ", "typed-rec/07",
                              "typed-rec", "", "/typed-rec/1"})
        EXPECT_FALSE(posixdir::IsTyped(Other)) << Other;
    EXPECT_FALSE(posixdir::IsTyped(("typed-rec/8" + Long).c_str()));
}

}  // namespace
