// Name matching with '*' and '?'.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/wildmat.h"

namespace {

TEST(Wildmatch, Table)
{
    struct {
        const char *Pattern, *Name;
        bool Match;
    } Cases[] = {
        {"*.bin", "x.bin", true},
        {"*.bin", "X.BIN", true},
        {"*.BIN", "x.bin", true},
        {"*.bin", "x.bin.gz", false},
        {"*.bin", "xbin", false},
        {"x.bin", "X.Bin", true},
        {"x.bin", "x.bi", false},
        {"?.bin", "a.bin", true},
        {"?.bin", "ab.bin", false},
        {"?.bin", ".bin", false},
        {"*", "anything", true},
        {"*.*", "dotless", true},
        {"*.*", "a.b", true},
        {"a.*", "a", true},
        {"a.*", "ab", false},
        {"*a*b*c", "xxaxxbxxc", true},
        {"*a*b*c", "xxaxxcxxb", false},
        {"a*", "", false},
        {"*", "", true},
        {"\xE9*", "\xE9t\xE9", true},
        {"\xC9*", "\xE9t\xE9", false},  // only ASCII letters fold
    };
    for (const auto &C : Cases)
        EXPECT_EQ(wildmatch(C.Pattern, C.Name) != 0, C.Match) << C.Pattern << " " << C.Name;
}

TEST(Wildmatch, ManyStarsStayFast)
{
    std::string Pattern(50, '*');
    Pattern += "b";
    std::string Name(5000, 'a');
    // a matcher that backtracks star by star would not end for ages; a
    // bound this generous catches only that
    auto Began = std::chrono::steady_clock::now();
    EXPECT_FALSE(wildmatch(Pattern.c_str(), Name.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(2));
}

}  // namespace
