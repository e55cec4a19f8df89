// Run control: the conditions that stop a run early, as the entry sees them.
#include <gtest/gtest.h>

#include "program.h"

using namespace hexprytest;

namespace {

TEST(Run, StopsWhenTheReadBufferCannotBeHad)
{
    ResetState();
    std::string Printed;
    // The flag outlives the run, so it is cleared before the checks; left set, it would reach the
    // tests that run later in this process.
    FailAllocation = true;
    int Status = RunMain({"-s0D0A", "x.bin"}, &Printed);
    FailAllocation = false;
    EXPECT_EQ(Status, 1);
    EXPECT_EQ(Printed, "Unable to allocate memory\n");
}

// Arguments take effect in order: "x.bin" before "-s0D0A" stops with status 1 although a string
// follows. An invalid option letter or a wildcard that matches nothing leaves the status at 0.
TEST(Run, StatusOfCompleteAndStoppedRuns)
{
    struct {
        std::vector<std::string> Args;
        int Status;
        std::string Printed;
    } Cases[] = {
        {{"-s0D0A", "-d"}, 0, ""},
        {{"-s0D0A", "/nonexistent/*.bin"}, 0, ""},
        {{"-q", "-s0D0A"}, 0, "Invalid option character q\n"},
        {{"x.bin", "-s0D0A"}, 1, "Must define a search string\n"},
        {{"-s0D0A", "-s0Z", "x.bin"}, 1,
         "Invalid character in search string--must be hex digit\nMust define a search string\n"},
    };
    for (const auto &C : Cases) {
        ResetState();
        std::string Printed;
        EXPECT_EQ(RunMain(C.Args, &Printed), C.Status) << C.Args[0];
        EXPECT_EQ(Printed, C.Printed) << C.Args[0];
    }
}

}  // namespace
