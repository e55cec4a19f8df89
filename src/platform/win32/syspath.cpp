// syspath - the absolute \\?\ name under which the system is given a path
// (see SystemPath in w32layer.h).
//
// Only the base a relative path starts from comes from GetFullPathNameW:
// given a whole path, it would drop a trailing dot or blank from the last
// component and turn a name such as "aux" or "nul.txt" into the device,
// while the \\?\ name reaches the file that the directory listing showed.
#include <string.h>
#include <windows.h>

#include "w32layer.h"

namespace w32 {

namespace {

bool IsSep(wchar_t C)
{
    return C == L'\\' || C == L'/';
}

bool IsLetter(wchar_t C)
{
    return (C >= L'A' && C <= L'Z') || (C >= L'a' && C <= L'z');
}

// GetFullPathNameW of What ("." for the current directory, "X:." for that
// of drive X, "\" for the root of the current drive); empty when it fails.
std::wstring FullPathOf(const wchar_t *What)
{
    std::wstring Out(MAX_PATH, L'\0');
    for (;;) {
        DWORD Len = GetFullPathNameW(What, DWORD(Out.size()), &Out[0], NULL);
        if (Len == 0)
            return std::wstring();
        if (Len < Out.size()) {
            Out.resize(Len);
            return Out;
        }
        Out.resize(Len);
    }
}

// Appends the components of Rest to Out, which ends with its root; an
// empty or "." component is dropped, and ".." takes back the last
// component added (never the root, which ends at RootLen).
void AppendComponents(std::wstring &Out, size_t RootLen, const wchar_t *Rest,
                      size_t RestLen)
{
    size_t i = 0;
    while (i < RestLen) {
        while (i < RestLen && IsSep(Rest[i]))
            i++;
        size_t Start = i;
        while (i < RestLen && !IsSep(Rest[i]))
            i++;
        size_t Len = i - Start;
        if (Len == 0 || (Len == 1 && Rest[Start] == L'.'))
            continue;
        if (Len == 2 && Rest[Start] == L'.' && Rest[Start + 1] == L'.') {
            size_t Cut = Out.size();
            while (Cut > RootLen && Out[Cut - 1] != L'\\')
                Cut--;
            if (Cut > RootLen)
                Cut--;
            Out.resize(Cut);
            continue;
        }
        Out += L'\\';
        Out.append(Rest + Start, Len);
    }
}

// Writes the \\?\ form of the absolute path Full (a drive path "X:\..." or
// a UNC path "\\server\share\...") to Out; false when Full is neither.
bool Extend(const std::wstring &Full, std::wstring &Out)
{
    size_t Rest;
    if (Full.size() >= 2 && IsLetter(Full[0]) && Full[1] == L':') {
        Out = L"\\\\?\\";
        Out.append(Full, 0, 2);
        Rest = 2;
    } else if (Full.size() >= 2 && IsSep(Full[0]) && IsSep(Full[1])) {
        Out = L"\\\\?\\UNC";
        size_t i = 2;
        for (int Part = 0; Part < 2; Part++) {   // server, then share
            size_t Start = i;
            while (i < Full.size() && !IsSep(Full[i]))
                i++;
            if (i == Start)
                return false;
            Out += L'\\';
            Out.append(Full, Start, i - Start);
            if (i < Full.size())
                i++;
        }
        Rest = i;
    } else {
        return false;
    }
    size_t RootLen = Out.size();
    AppendComponents(Out, RootLen, Full.data() + Rest, Full.size() - Rest);
    if (Out.size() == RootLen)
        Out += L'\\';   // the root itself
    return true;
}

}  // namespace

bool SystemPath(const char *Path, std::wstring &Out)
{
    std::wstring Wide;
    AppendWide(Wide, Path, strlen(Path));

    // "\\?\..." and "\\.\..." are the system's own names already.
    if (Wide.size() >= 4 && IsSep(Wide[0]) && IsSep(Wide[1]) &&
        (Wide[2] == L'?' || Wide[2] == L'.') && IsSep(Wide[3])) {
        Out = Wide;
        return Out.size() <= MaxSystemPath;
    }

    std::wstring Full;
    if (Wide.size() >= 2 && IsSep(Wide[0]) && IsSep(Wide[1])) {
        Full = Wide;                                   // \\server\share\...
    } else if (Wide.size() >= 2 && IsLetter(Wide[0]) && Wide[1] == L':') {
        if (Wide.size() >= 3 && IsSep(Wide[2])) {
            Full = Wide;                               // X:\...
        } else {                                       // X:... (drive-relative)
            wchar_t Drive[] = {Wide[0], L':', L'.', L'\0'};
            Full = FullPathOf(Drive);
            Full += L'\\';
            Full.append(Wide, 2, std::wstring::npos);
        }
    } else if (!Wide.empty() && IsSep(Wide[0])) {
        Full = FullPathOf(L"\\");                      // \... on this drive
        Full.append(Wide, 1, std::wstring::npos);
    } else {
        Full = FullPathOf(L".");                       // relative
        Full += L'\\';
        Full += Wide;
    }
    if (!Extend(Full, Out))
        return false;
    return Out.size() <= MaxSystemPath;
}

HANDLE OpenShared(const char *Path, DWORD Access, DWORD Flags)
{
    std::wstring Name;
    if (!SystemPath(Path, Name)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(Name.c_str(), Access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, Flags, NULL);
}

}  // namespace w32
