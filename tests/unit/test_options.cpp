// The option decoder: letters, hex decoding, and every rejection.
#include <gtest/gtest.h>

#include "program.h"

using hexprytest::Option;
using hexprytest::Pattern;

namespace {

using Bytes = std::vector<unsigned char>;

// Printed is the exact text expected, so an empty string means the argument was taken silently.
// Pattern is what is in force afterwards: empty for a rejected argument, but also for a bare "-s".
struct DecodeCase {
    const char *Arg;
    const char *Printed;
    Bytes Pattern;
};

// Rows with a bad character keep an even count of characters after the "-s", so the length message
// cannot be the one that answers: "0D0A0x" is six characters, the last of them wrong. The last row
// holds two bytes above 0x7F, which are negative where char is signed.
const DecodeCase DecodeCases[] = {
    {"-s0D0A", "", {0x0D, 0x0A}},
    {"-S0d0A", "", {0x0D, 0x0A}},
    {"-sabcdef", "", {0xAB, 0xCD, 0xEF}},
    {"-sFF00ff", "", {0xFF, 0x00, 0xFF}},
    {"-s00", "", {0x00}},
    {"-s", "", {}},
    {"-s0D0", "Invalid search string--must be even length\n", {}},
    {"-s0", "Invalid search string--must be even length\n", {}},
    {"-s0G", "Invalid character in search string--must be hex digit\n", {}},
    {"-s0D0A0x", "Invalid character in search string--must be hex digit\n", {}},
    {"-s 0", "Invalid character in search string--must be hex digit\n", {}},
    {"-s\xC3\xA9", "Invalid character in search string--must be hex digit\n", {}},
};

TEST(Decoder, DecodesOrRejects)
{
    for (const DecodeCase &C : DecodeCases) {
        hexprytest::ResetState();
        std::string Printed;
        // The result is 1 for rejected strings too: it tells that the argument was an option, not
        // that it was a good one.
        EXPECT_EQ(Option(C.Arg, &Printed), 1) << C.Arg;
        EXPECT_EQ(Printed, C.Printed) << C.Arg;
        EXPECT_EQ(Pattern(), C.Pattern) << C.Arg;
    }
}

TEST(Decoder, HundredBytesIsTheLimit)
{
    std::string Printed;
    // 200 digits make 100 bytes, each "44" giving 0x44.
    std::string Hundred = "-s" + std::string(200, '4');
    hexprytest::ResetState();
    Option(Hundred, &Printed);
    EXPECT_EQ(Printed, "");
    EXPECT_EQ(Pattern(), Bytes(100, 0x44));

    // Two more digits make 101 bytes. State is not reset in between, so the empty pattern below
    // also shows that the rejection removed the 100 bytes already in force.
    Option(Hundred + "41", &Printed);
    EXPECT_EQ(Printed, "Invalid search string--must be at most 100 bytes\n");
    EXPECT_TRUE(Pattern().empty());
}

TEST(Decoder, RejectedStringLeavesNoneInForce)
{
    // each rejection says why; then the next file argument finds no string
    // in force, as if none had been given
    struct {
        std::string Arg;
        const char *Message;
    } Rejects[] = {
        {"-s0D0", "Invalid search string--must be even length\n"},
        {"-s0D0G", "Invalid character in search string--must be hex digit\n"},
        {"-s" + std::string(202, '4'), "Invalid search string--must be at most 100 bytes\n"},
    };
    for (const auto &R : Rejects) {
        hexprytest::ResetState();
        std::string Printed;
        Option("-s0D0A", &Printed);
        // Without a string in force first, the empty pattern checked below would prove nothing.
        ASSERT_EQ(Pattern(), Bytes({0x0D, 0x0A}));
        Option(R.Arg.c_str(), &Printed);
        EXPECT_EQ(Printed, R.Message) << R.Arg;
        EXPECT_TRUE(Pattern().empty()) << R.Arg;
        hexprytest::ResetState();
        // The same through the program's entry, which stops with status 1. The path does not
        // exist, yet no open error is expected: the lack of a string is noticed first.
        EXPECT_EQ(hexprytest::RunMain({"-s0D0A", R.Arg, "/nonexistent/x"}, &Printed), 1);
        EXPECT_EQ(Printed, std::string(R.Message) + "Must define a search string\n") << R.Arg;
    }
}

// The second string is shorter than the first, so a 0x0A left over behind the 0x41 would show.
TEST(Decoder, LaterStringReplacesEarlier)
{
    hexprytest::ResetState();
    std::string Printed;
    Option("-s0D0A", &Printed);
    Option("-s41", &Printed);
    EXPECT_EQ(Pattern(), Bytes({0x41}));
}

TEST(Options, LettersAndNonOptions)
{
    struct Case {
        std::string Arg;
        int Result;
        // A std::string because the row for a lone "-" expects a zero byte inside the text; its
        // length of 27 is given there, as a plain C string would end at that byte.
        std::string Printed;
        bool Subdirs;
    } Cases[] = {
        {"-d", 1, "", true},
        {"-D", 1, "", true},
        {"-dxyz", 1, "", true},
        {"-x", 1, "Invalid option character x\n", false},
        {"-", 1, std::string("Invalid option character \0\n", 27), false},
        {"x.bin", 0, "", false},
        {"*.bin", 0, "", false},
        // a leading slash is an absolute path here, not an option
        {"/data/x.bin", 0, "", false},
        {"/tmp/x.bin", 0, "", false},
    };
    for (const Case &C : Cases) {
        // Otherwise the subfolder setting made by the "-d" rows would still be on in the rows that
        // expect false.
        hexprytest::ResetState();
        std::string Printed;
        EXPECT_EQ(Option(C.Arg, &Printed), C.Result) << C.Arg;
        EXPECT_EQ(hexprytest::Subdirs(), C.Subdirs) << C.Arg;
        EXPECT_EQ(Printed, C.Printed) << C.Arg;
    }
}

}  // namespace
