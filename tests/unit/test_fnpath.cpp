// fnsplit and fnmerge with this build's separators, drives and sizes.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Checks how fnsplit cuts a path into drive, directory, name and extension, and how fnmerge joins
// them again. DoSplit gathers the four output buffers into one Split, which the tests compare as a
// whole and print on failure. Tables cover each direction, one test covers overlong parts, and the
// last sends paths through both functions.
struct Split {
    std::string Drive, Dir, Name, Ext;
    bool operator==(const Split &O) const
    {
        return Drive == O.Drive && Dir == O.Dir && Name == O.Name && Ext == O.Ext;
    }
};

std::ostream &operator<<(std::ostream &Os, const Split &S)
{
    // The bars keep empty parts visible: "data" prints as [||data|].
    return Os << "[" << S.Drive << "|" << S.Dir << "|" << S.Name << "|" << S.Ext << "]";
}

Split DoSplit(const std::string &Path)
{
    char Drive[HP_MAXDRIVE + 8], Dir[HP_MAXDIR + 8], Name[HP_MAXFILE + 8], Ext[HP_MAXEXT + 8];
    fnsplit(Path.c_str(), Drive, Dir, Name, Ext);
    return {Drive, Dir, Name, Ext};
}

// A last component of "." or ".." belongs to the directory, so "a/.." has no name, while "..." is
// cut at its last dot into ".." and ".". Only the last dot starts an extension, as "./x.y.z"
// shows.
TEST(Fnsplit, PathTable)
{
    // With '/' the only separator and no drives, a backslash and a colon
    // are ordinary name characters.
    struct {
        const char *Path;
        Split Expected;
    } Cases[] = {
        {"/a/b/*.txt", {"", "/a/b/", "*", ".txt"}},
        {"*.txt", {"", "", "*", ".txt"}},
        {"data/", {"", "data/", "", ""}},
        {"data", {"", "", "data", ""}},
        {"../x", {"", "../", "x", ""}},
        {"./x.y.z", {"", "./", "x.y", ".z"}},
        {"a/b/c.d", {"", "a/b/", "c", ".d"}},
        {"..", {"", "..", "", ""}},
        {".", {"", ".", "", ""}},
        {"a/..", {"", "a/..", "", ""}},
        {"...", {"", "", "..", "."}},
        {".hid.bin", {"", "", ".hid", ".bin"}},
        {"C:x.bin", {"", "", "C:x", ".bin"}},
        {"data\\*.bin", {"", "", "data\\*", ".bin"}},
        {"a.b/c", {"", "a.b/", "c", ""}},
        {"", {"", "", "", ""}},
        {"/", {"", "/", "", ""}},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(DoSplit(C.Path), C.Expected) << C.Path;
}

TEST(Fnsplit, CutsPartsToTheirBuffers)
{
    // Both parts are longer than their buffers. One character less than each size is expected
    // back, since the terminating null takes the last place.
    std::string LongName(HP_MAXFILE + 20, 'n');
    std::string LongExt = "." + std::string(HP_MAXEXT + 20, 'e');
    Split S = DoSplit("d/" + LongName + LongExt);
    EXPECT_EQ(S.Dir, "d/");
    EXPECT_EQ(S.Name, LongName.substr(0, HP_MAXFILE - 1));
    EXPECT_EQ(S.Ext, LongExt.substr(0, HP_MAXEXT - 1));

    // only the first HP_MAXPATH characters of the path are looked at
    std::string LongDir(HP_MAXPATH + 50, 'd');
    // The cut falls before the slash, so what is left has neither separator nor dot. It counts as
    // a name and is then shortened again to HP_MAXFILE - 1.
    S = DoSplit(LongDir + "/x.bin");
    EXPECT_EQ(S.Dir, "");
    EXPECT_EQ(S.Name.size(), size_t(HP_MAXFILE - 1));
    EXPECT_EQ(S.Ext, "");
}

TEST(Fnmerge, BuildsPaths)
{
    struct {
        const char *Drive, *Dir, *Name, *Ext, *Expected;
    } Cases[] = {
        {"", "data/", "*", ".bin", "data/*.bin"},
        {"", "data", "*", ".bin", "data/*.bin"},
        {"", "data", "*", "bin", "data/*.bin"},
        {nullptr, nullptr, "x", nullptr, "x"},
        {"", "", "", "", ""},
        {"", "a\\", "x", "", "a\\/x"},
        {"", "..", "*", ".*", "../*.*"},
    };
    for (const auto &C : Cases) {
        char Path[HP_MAXPATH];
        fnmerge(Path, C.Drive, C.Dir, C.Name, C.Ext);
        EXPECT_STREQ(Path, C.Expected);
    }
}

TEST(Fnmerge, RoundTripsSplit)
{
    for (const char *P : {"/a/b/*.txt", "a/b/c.d", "./x.y.z", "*.bin", "x"}) {
        Split S = DoSplit(P);
        char Path[HP_MAXPATH];
        fnmerge(Path, S.Drive.c_str(), S.Dir.c_str(), S.Name.c_str(), S.Ext.c_str());
        EXPECT_STREQ(Path, P);
    }
}

}  // namespace
