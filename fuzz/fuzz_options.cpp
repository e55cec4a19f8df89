// Fuzz target: the option decoder.  The input is a run of command-line
// arguments separated by NUL bytes; each goes through hexpryOption and
// must return, print and leave the search state exactly as the small
// reference decoder below says.
#include "program_seam.h"

namespace {

struct RefState {
    bool Subdirs = false;
    std::string Pattern;  // the bytes in force; empty when none
};

int HexValue(unsigned char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// What the decoder must do with Arg: its result, and what it prints.
int RefOption(const std::string &Arg, RefState *S, std::string *Printed)
{
    Printed->clear();
    if (Arg.empty() || Arg[0] != '-')
        return 0;
    char Letter = Arg.size() > 1 ? Arg[1] : '\0';
    if (Letter == 'd' || Letter == 'D') {
        S->Subdirs = true;
    } else if (Letter == 's' || Letter == 'S') {
        std::string Digits = Arg.substr(2);
        S->Pattern.clear();
        if (Digits.size() % 2 != 0) {
            *Printed = "Invalid search string--must be even length\n";
            return 1;
        }
        if (Digits.size() > 200) {
            *Printed = "Invalid search string--must be at most 100 bytes\n";
            return 1;
        }
        std::string Bytes;
        for (size_t i = 0; i < Digits.size(); i += 2) {
            int Hi = HexValue((unsigned char)Digits[i]);
            int Lo = HexValue((unsigned char)Digits[i + 1]);
            if (Hi < 0 || Lo < 0) {
                *Printed = "Invalid character in search string--must be hex digit\n";
                return 1;
            }
            Bytes += char(Hi * 16 + Lo);
        }
        S->Pattern = Bytes;
    } else {
        *Printed = std::string("Invalid option character ") + Letter + "\n";
    }
    return 1;
}

// The scanner's fall-back table must hold, for every prefix, the length
// of its longest proper prefix that is also its suffix.
void CheckFallback()
{
    const matcher *M = hexpryMatcher();
    const unsigned char *Pattern;
    int Length = hexpryPattern(&Pattern);
    if (M->Length != Length || memcmp(M->Pattern, Pattern, size_t(Length)) != 0)
        seam::Mismatch("matcher's pattern",
                       std::string(reinterpret_cast<const char *>(M->Pattern), size_t(M->Length)),
                       std::string(reinterpret_cast<const char *>(Pattern), size_t(Length)));
    for (int k = 0; k < Length; k++) {
        int Border = 0;
        for (int b = k; b > 0; b--) {
            if (memcmp(Pattern, Pattern + k + 1 - b, size_t(b)) == 0) {
                Border = b;
                break;
            }
        }
        if (M->Fallback[k] != Border)
            seam::Mismatch("fall-back table", std::to_string(M->Fallback[k]),
                           std::to_string(Border));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    seam::ResetState();
    RefState Ref;
    size_t Pos = 0;
    for (int Count = 0; Pos <= Size && Count < 64; Count++) {
        const void *Nul = Pos < Size ? memchr(Data + Pos, 0, Size - Pos) : nullptr;
        size_t Len = Nul ? size_t(static_cast<const uint8_t *>(Nul) - (Data + Pos)) : Size - Pos;
        std::string Arg(reinterpret_cast<const char *>(Data + Pos), Len);
        Pos += Len + 1;

        std::string Expected;
        int ExpectedResult = RefOption(Arg, &Ref, &Expected);
        int Result = -1;
        std::string Printed = seam::Capture([&] { Result = hexpryOption(Arg.c_str()); });
        if (Result != ExpectedResult)
            seam::Mismatch("result", std::to_string(Result), std::to_string(ExpectedResult));
        if (Printed != Expected)
            seam::Mismatch("printed", Printed, Expected);
        const unsigned char *Bytes;
        int Length = hexpryPattern(&Bytes);
        std::string Pattern(reinterpret_cast<const char *>(Bytes), size_t(Length));
        if (Pattern != Ref.Pattern)
            seam::Mismatch("search string", Pattern, Ref.Pattern);
        if ((hexprySubdirs() != 0) != Ref.Subdirs)
            seam::Mismatch("subdirectory flag", std::to_string(hexprySubdirs()),
                           Ref.Subdirs ? "1" : "0");
        if (Length > 0)
            CheckFallback();
    }
    return 0;
}
