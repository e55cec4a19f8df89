// What a walk holds: the listings of the folders it has passed are let go
// of as it goes, whether the walker lists every folder itself (one CPU)
// or threads list ahead of it, so its memory does not grow with the tree.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/tuning.h"
#include "platform/posix/listing.h"
#include "platform/posix/tuning.h"
#include "program.h"

using namespace hexprytest;

namespace {

// Folders in the tree: enough that holding all of them shows above what
// the window ahead of the walker and the batches let go of may hold.
constexpr int Tops = 50;
constexpr int Below = 60;

class WalkMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = MakeTempDir("/tmp/hexpry-walkmem-");
        ASSERT_FALSE(Dir.empty());
        for (int T = 0; T < Tops; T++)
            for (int B = 0; B < Below; B++)
                ASSERT_TRUE(PutFile(Dir, "t" + std::to_string(T) + "/b" + std::to_string(B) + "/f",
                                    "xA"));
    }
    static void TearDownTestSuite() { ASSERT_TRUE(RemoveTree(Dir)); }
    void SetUp() override
    {
        Saved = hexpry::PosixKnobs();
        SavedEngine = hexpry::Tuning();
        // each file in flight holds its folder's listing: a window of a
        // few hundred, as a slow scan on few CPUs fills it
        hexpry::Tuning().Slots = Slots;
    }
    void TearDown() override
    {
        hexpry::PosixKnobs() = Saved;
        hexpry::Tuning() = SavedEngine;
    }
    static constexpr size_t Slots = 256;

    // The most listings held at once during a run over the tree, which
    // must find every file.
    unsigned long Peak()
    {
        std::string Printed;
        ResetState();
        posixdir::ResetListingsPeak();
        EXPECT_EQ(RunMain({"-s41", "-d", Dir + "/*"}, &Printed), 0);
        size_t Found = 0;
        for (size_t At = 0; (At = Printed.find("\n00000001\n", At)) != std::string::npos; At++)
            Found++;
        EXPECT_EQ(Found, size_t(Tops * Below));
        return posixdir::ListingsPeak();
    }
    static std::string Dir;
    hexpry::PosixTuning Saved;
    hexpry::EngineTuning SavedEngine;
};

std::string WalkMemory::Dir;

TEST_F(WalkMemory, PassedFoldersLetGo)
{
    // what may be held at once: the folders listed ahead of the walker,
    // those whose files are in flight, the batches waiting to be freed,
    // and the chain from the top
    const unsigned long Bound = hexpry::tune::MaxAhead + Slots + hexpry::tune::GravesMost +
                                2 * hexpry::tune::GraveBatch + 64;
    ASSERT_LT(Bound, static_cast<unsigned long>(Tops * (Below + 1)));
    struct Case {
        const char *What;
        int ReadAhead, ExtraReadAhead;
    } Cases[] = {
        {"the walker lists alone", 0, 0},
        {"one thread lists ahead", 1, 0},
        {"threads list ahead, more while scanners idle", 2, 3},
    };
    for (const Case &C : Cases) {
        hexpry::PosixKnobs().ReadAhead = C.ReadAhead;
        hexpry::PosixKnobs().ExtraReadAhead = C.ExtraReadAhead;
        EXPECT_LE(Peak(), Bound) << C.What;
    }
}

}  // namespace
