// Fuzz target: the wildcard matcher.  The input is a pattern and a name
// separated by a NUL byte; wildmatch must agree with the small recursive
// reference below.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/wildmat.h"

namespace {

unsigned char Fold(unsigned char C)
{
    return C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C;
}

// Match Pat[p..] against Name[n..]; Memo caches the answers (0 unknown,
// 1 no, 2 yes) so that many stars cost no more than the table size.
bool Match(const std::string &Pat, size_t p, const std::string &Name, size_t n,
           std::vector<char> &Memo)
{
    char &M = Memo[p * (Name.size() + 1) + n];
    if (M != 0)
        return M == 2;
    bool R;
    if (p == Pat.size())
        R = n == Name.size();
    else if (Pat[p] == '*')
        R = Match(Pat, p + 1, Name, n, Memo) || (n < Name.size() && Match(Pat, p, Name, n + 1, Memo));
    else if (n == Name.size())
        R = false;
    else if (Pat[p] == '?' || Fold((unsigned char)Pat[p]) == Fold((unsigned char)Name[n]))
        R = Match(Pat, p + 1, Name, n + 1, Memo);
    else
        R = false;
    M = R ? 2 : 1;
    return R;
}

bool Matches(const std::string &Pat, const std::string &Name)
{
    std::vector<char> Memo((Pat.size() + 1) * (Name.size() + 1));
    return Match(Pat, 0, Name, 0, Memo);
}

// '?' is one character, '*' any run, ASCII letters fold, and a pattern
// ending in ".*" also matches a name that has no dot at all.
bool Reference(const std::string &Pat, const std::string &Name)
{
    if (Matches(Pat, Name))
        return true;
    size_t L = Pat.size();
    return L >= 2 && Pat.compare(L - 2, 2, ".*") == 0 &&
           Name.find('.') == std::string::npos && Matches(Pat.substr(0, L - 2), Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const void *Nul = Size > 0 ? memchr(Data, 0, Size) : nullptr;
    size_t PatLen = Nul ? size_t(static_cast<const uint8_t *>(Nul) - Data) : Size;
    std::string Pat(reinterpret_cast<const char *>(Data), PatLen);
    std::string Name;
    if (Nul) {
        Name.assign(reinterpret_cast<const char *>(Data) + PatLen + 1, Size - PatLen - 1);
        Name = Name.substr(0, Name.find('\0'));
    }
    if (Pat.size() > 512 || Name.size() > 512)
        return 0;
    bool Got = wildmatch(Pat.c_str(), Name.c_str()) != 0;
    if (Got != Reference(Pat, Name)) {
        fprintf(stderr, "MISMATCH: pattern \"%s\" name \"%s\": got %d\n", Pat.c_str(),
                Name.c_str(), Got);
        abort();
    }
    return 0;
}
