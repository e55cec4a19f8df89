// fnsplit and fnmerge with the Win32 separators, drives and buffer sizes,
// run under Wine by run_wine.py.  Prints each failure; exit status 1 when
// there was one.
#include <stdio.h>

#include <string>

#include "platform/platform.h"

namespace {

// Counts mismatches across all checks; a failed check does not stop the run, and main turns the
// count into the exit status.
int Failures = 0;

void Check(const std::string &What, const std::string &Got, const std::string &Want)
{
    if (Got != Want) {
        printf("%s: got [%s], expected [%s]\n", What.c_str(), Got.c_str(), Want.c_str());
        Failures++;
    }
}

void CheckSplit(const std::string &Path, const char *Drive, const char *Dir,
                const std::string &Name, const std::string &Ext)
{
    // Each buffer is eight bytes longer than its HP_ size, so a part that runs slightly past its
    // limit still lands in the array and shows up as a wrong string in the comparison.
    char D[HP_MAXDRIVE + 8], P[HP_MAXDIR + 8], N[HP_MAXFILE + 8], E[HP_MAXEXT + 8];
    fnsplit(Path.c_str(), D, P, N, E);
    // The label takes only 40 characters of the path, which keeps messages for the very long paths
    // in main readable.
    std::string Where = "fnsplit(" + Path.substr(0, 40) + ")";
    Check(Where + " drive", D, Drive);
    Check(Where + " dir", P, Dir);
    Check(Where + " name", N, Name);
    Check(Where + " ext", E, Ext);
}

void CheckMerge(const char *Drive, const char *Dir, const char *Name, const char *Ext,
                const char *Want)
{
    char Path[HP_MAXPATH + 8];
    fnmerge(Path, Drive, Dir, Name, Ext);
    Check(std::string("fnmerge to ") + Want, Path, Want);
}

}  // namespace

int main()
{
    CheckSplit("C:\\a\\b\\*.txt", "C:", "\\a\\b\\", "*", ".txt");
    CheckSplit("*.txt", "", "", "*", ".txt");
    CheckSplit("data\\", "", "data\\", "", "");
    CheckSplit("data", "", "", "data", "");
    CheckSplit("..\\x", "", "..\\", "x", "");
    CheckSplit(".\\x.y.z", "", ".\\", "x.y", ".z");
    CheckSplit("a/b/c.d", "", "a/b/", "c", ".d");
    CheckSplit("C:x.bin", "C:", "", "x", ".bin");
    // Dot-dot at the end counts as directory, not as a name with an extension, and gets no
    // separator added.
    CheckSplit("..", "", "..", "", "");
    CheckSplit("a\\..", "", "a\\..", "", "");
    CheckSplit("C:..", "C:", "..", "", "");
    CheckSplit("z:\\", "z:", "\\", "", "");
    CheckSplit("a/b\\c", "", "a/b\\", "c", "");
    // Only the first colon ends a drive; the second stays in the name.
    CheckSplit("x:y:z", "x:", "", "y:z", "");

    // parts are cut to their buffers; only the first HP_MAXPATH characters
    // count
    std::string LongName(HP_MAXFILE + 40, 'n');
    // One place in the buffer goes to the terminating zero, hence HP_MAXFILE - 1 letters. The
    // extension is still found behind the cut name.
    CheckSplit("C:\\" + LongName + ".bin", "C:", "\\", LongName.substr(0, HP_MAXFILE - 1),
               ".bin");
    // The dot uses up one more place, so HP_MAXEXT - 2 letters follow it.
    CheckSplit("d\\x." + LongName, "", "d\\", "x", "." + LongName.substr(0, HP_MAXEXT - 2));
    std::string LongPath(HP_MAXPATH, 'n');
    CheckSplit("C:\\" + LongPath + ".bin", "C:", "\\", LongName.substr(0, HP_MAXFILE - 1), "");

    CheckMerge("C:", "\\a\\b", "*", ".txt", "C:\\a\\b\\*.txt");
    CheckMerge("C:", "", "x", ".bin", "C:x.bin");
    CheckMerge("", "data/", "*", ".*", "data/*.*");
    // A missing backslash after the directory or a missing dot before the extension is put in; one
    // already there, or a forward slash, is not doubled.
    CheckMerge("", "data\\", "*", "bin", "data\\*.bin");
    CheckMerge("", "..", "x", "", "..\\x");
    CheckMerge(NULL, NULL, "x", NULL, "x");

    if (Failures == 0)
        printf("fnsplit and fnmerge: all checks passed\n");
    return Failures != 0;
}
