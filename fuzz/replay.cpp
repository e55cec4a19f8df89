// Runs a fuzz target once over each input kept in the folders or files
// named on the command line, so that the corpus is a regression test in
// every build, with or without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each argument becomes a list of paths, the file itself or a folder's sorted entries, and each
// path is read whole and passed to the target linked into this program. The target's return value
// is ignored: a mismatch shows by ending the process, so the closing count is reached only when no
// input did that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

bool RunFile(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        fprintf(stderr, "cannot read %s\n", Path.c_str());
        return false;
    }
    std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)),
                              std::istreambuf_iterator<char>());
    // Printed before the call, so that when the target aborts, the last replay line names the
    // input responsible.
    fprintf(stderr, "replay %s (%zu bytes)\n", Path.c_str(), Data.size());
    // For an empty file the size is 0 and the pointer may be null, so a target must check the size
    // before reading.
    LLVMFuzzerTestOneInput(Data.data(), Data.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    size_t Count = 0;
    for (int i = 1; i < argc; i++) {
        struct stat St;
        if (stat(argv[i], &St) != 0) {
            fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        std::vector<std::string> Paths;
        if (S_ISDIR(St.st_mode)) {
            DIR *D = opendir(argv[i]);
            while (D != nullptr) {
                const struct dirent *De = readdir(D);
                if (De == nullptr)
                    break;
                // Drops "." and ".." along with hidden files.
                if (De->d_name[0] != '.')
                    Paths.push_back(std::string(argv[i]) + "/" + De->d_name);
            }
            if (D != nullptr)
                closedir(D);
            // readdir promises no order; sorting makes runs comparable.
            std::sort(Paths.begin(), Paths.end());
        } else {
            Paths.push_back(argv[i]);
        }
        for (const std::string &P : Paths) {
            if (!RunFile(P))
                return 1;
            Count++;
        }
    }
    // Replaying nothing counts as failure, so an empty corpus folder cannot pass as success.
    if (Count == 0) {
        fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    printf("%zu inputs replayed, no fault\n", Count);
    return 0;
}
