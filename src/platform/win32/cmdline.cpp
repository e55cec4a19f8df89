// cmdline - the command line split into arguments as the Microsoft C run
// time splits it (see SplitCommandLine in w32layer.h).
#include "w32layer.h"

namespace w32 {

namespace {

bool IsBlank(wchar_t C)
{
    return C == L' ' || C == L'\t';
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t *Line)
{
    std::vector<std::wstring> Args;
    const wchar_t *P = Line;

    // The program name: quotes group, nothing is escaped.
    std::wstring Name;
    bool Quoted = false;
    while (*P != L'\0' && (Quoted || !IsBlank(*P))) {
        if (*P == L'"')
            Quoted = !Quoted;
        else
            Name += *P;
        P++;
    }
    Args.push_back(Name);

    for (;;) {
        while (IsBlank(*P))
            P++;
        if (*P == L'\0')
            break;
        std::wstring Arg;
        Quoted = false;
        while (*P != L'\0' && (Quoted || !IsBlank(*P))) {
            size_t Slashes = 0;
            while (*P == L'\\') {
                Slashes++;
                P++;
            }
            if (*P != L'"') {
                Arg.append(Slashes, L'\\');
                if (*P != L'\0' && (Quoted || !IsBlank(*P)))
                    Arg += *P++;
                continue;
            }
            Arg.append(Slashes / 2, L'\\');
            if (Slashes % 2 != 0) {
                Arg += L'"';
            } else if (Quoted && P[1] == L'"') {
                Arg += L'"';
                P++;
            } else {
                Quoted = !Quoted;
            }
            P++;
        }
        Args.push_back(Arg);
    }
    return Args;
}

}  // namespace w32
