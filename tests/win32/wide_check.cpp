// The Win32 layer's command-line splitting, UTF-16 <-> generalised UTF-8
// conversion and \\?\ names, run under Wine by run_wine.py.  Prints each
// failure; exit status 1 when there was one.
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/win32/w32layer.h"

namespace {

int Failures = 0;

std::string Show(const std::wstring &W)
{
    std::string Out;
    for (wchar_t C : W) {
        char Buf[16];
        if (C >= 0x20 && C < 0x7F)
            Out += char(C);
        else {
            snprintf(Buf, sizeof Buf, "\\u%04X", unsigned(C));
            Out += Buf;
        }
    }
    return Out;
}

std::string Show(const std::string &S)
{
    std::string Out;
    // The loop variable is unsigned so that bytes from 80 hex up print as two digits; a negative
    // char would be widened to a long run of F digits.
    for (unsigned char C : S) {
        char Buf[8];
        if (C >= 0x20 && C < 0x7F)
            Out += char(C);
        else {
            snprintf(Buf, sizeof Buf, "\\x%02X", C);
            Out += Buf;
        }
    }
    return Out;
}

// Only reports and counts. The callers do the comparing, on the raw strings where they can, and
// pass in text already made printable by Show.
void Fail(const std::string &What, const std::string &Got, const std::string &Want)
{
    printf("%s: got [%s], expected [%s]\n", What.c_str(), Got.c_str(), Want.c_str());
    Failures++;
}

// The table of command lines: each and the arguments it gives, as the
// C run time gives them.
void CheckCommandLines()
{
    struct Case {
        const wchar_t *Line;
        std::vector<std::wstring> Args;
    };
    const Case Cases[] = {
        {L"hexpry32.exe -s0D0A *.bin", {L"hexpry32.exe", L"-s0D0A", L"*.bin"}},
        {L"\"C:\\Program Files\\hexpry32.exe\" a", {L"C:\\Program Files\\hexpry32.exe", L"a"}},
        {L"p\\\"x\" y", {L"p\\x", L"y"}},  // no escapes in the program name
        {L"p  \t a\t\tb  ", {L"p", L"a", L"b"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        {L"p \\\\server\\share\\x", {L"p", L"\\\\server\\share\\x"}},
        {L"p C:\\dir\\ x", {L"p", L"C:\\dir\\", L"x"}},
        {L"p \"C:\\dir\\\\\" x", {L"p", L"C:\\dir\\", L"x"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},         // 3 backslashes, quote
        {L"p a\\\\\\\\\"b c\"", {L"p", L"a\\\\b c"}},  // 4 backslashes, quote
        {L"p \"a\"\"b\" c", {L"p", L"a\"b", L"c"}},    // doubled quote inside quotes
        {L"p \"\" x", {L"p", L"", L"x"}},
        {L"p \"unended arg", {L"p", L"unended arg"}},
        {L"p \x03A9.bin \x65E5\x672C.bin", {L"p", L"\x03A9.bin", L"\x65E5\x672C.bin"}},
        {L"p", {L"p"}},
        {L"", {L""}},
    };
    for (const Case &C : Cases) {
        std::vector<std::wstring> Got = w32::SplitCommandLine(C.Line);
        // The argument lists are compared as one string each, with angle brackets around every
        // argument, so that <a b> differs from <a><b> and an empty argument is seen as <>.
        std::string G, W;
        for (const std::wstring &A : Got)
            G += "<" + Show(A) + ">";
        for (const std::wstring &A : C.Args)
            W += "<" + Show(A) + ">";
        if (G != W)
            Fail("split [" + Show(std::wstring(C.Line)) + "]", G, W);
    }
}

// UTF-16 to generalised UTF-8 and back, lone surrogates included.
void CheckConversions()
{
    struct Case {
        std::wstring Wide;
        std::string Utf8;
    };
    // Generalised UTF-8 writes a lone surrogate as three bytes, so any sequence of 16-bit units
    // survives the trip both ways. A proper pair is joined first: D83D DE00 is 10000 + (3D << 10)
    // + 200 = 1F600 hex, which takes four bytes.
    const Case Cases[] = {
        {L"plain.bin", "plain.bin"},
        {L"\x00E9t\x00E9.bin", "\xC3\xA9t\xC3\xA9.bin"},
        {L"\x03A9", "\xCE\xA9"},
        {L"\x0416", "\xD0\x96"},
        {L"\x65E5", "\xE6\x97\xA5"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},           // a pair: one code point
        {L"a\xD800z", "a\xED\xA0\x80z"},                  // lone high surrogate
        {L"\xDC00", "\xED\xB0\x80"},                      // lone low surrogate
        {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},    // reversed: two lone ones
        {L"\xFFFF", "\xEF\xBF\xBF"},
    };
    for (const Case &C : Cases) {
        std::string U;
        w32::AppendUtf8(U, C.Wide.data(), C.Wide.size());
        if (U != C.Utf8)
            Fail("to UTF-8 " + Show(C.Wide), Show(U), Show(C.Utf8));
        std::wstring W;
        // The way back starts from the table's bytes, not from U, so an error in one direction
        // cannot hide or cause one in the other.
        w32::AppendWide(W, C.Utf8.data(), C.Utf8.size());
        if (W != C.Wide)
            Fail("to UTF-16 " + Show(C.Utf8), Show(W), Show(C.Wide));
    }

    // bytes that are not UTF-8: one U+FFFD for each longest valid beginning
    struct Bad {
        std::string Utf8;
        std::wstring Wide;
    };
    // How many U+FFFD come out depends on where a sequence stops being possible. E6 97 is a good
    // start of three bytes, so both give a single one before the x. After E0 the next byte must be
    // at least A0, so in E0 80 80 each byte fails alone and gives three.
    const Bad Bads[] = {
        {"\xC3", L"\xFFFD"},                 // cut short at the end
        {"\xC3x", L"\xFFFDx"},
        {"\xE6\x97x", L"\xFFFDx"},
        {"\xC0\xAF", L"\xFFFD\xFFFD"},       // overlong
        {"\xE0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
        {"\xFF", L"\xFFFD"},
    };
    for (const Bad &B : Bads) {
        std::wstring W;
        w32::AppendWide(W, B.Utf8.data(), B.Utf8.size());
        if (W != B.Wide)
            Fail("to UTF-16 " + Show(B.Utf8), Show(W), Show(B.Wide));
    }
}

// What standard output gets: checked UTF-8 or UTF-16, CR LF line ends,
// U+FFFD for what cannot be shown, a cut sequence kept for the next block.
void CheckOutputConversion()
{
    struct Case {
        std::string In;
        bool Final;
        // The number of input bytes used up, which must be the same for both output forms. It
        // falls short of the input only when a cut sequence is held back.
        size_t Took;
        std::string Utf8;
        std::wstring Utf16;
    };
    // Unlike the file name conversion above, a lone surrogate is replaced here, all three bytes by
    // one U+FFFD. The cut sequence E6 97 appears twice: with Final false only the 2 bytes of "ab"
    // are taken, with Final true all 4 are and a U+FFFD stands for the rest. The strings with a
    // zero byte need explicit lengths, or they would end at it.
    const Case Cases[] = {
        {"x.bin\n0000000A\n", true, 15, "x.bin\r\n0000000A\r\n", L"x.bin\r\n0000000A\r\n"},
        {std::string("\0\n", 2), true, 2, std::string("\0\r\n", 3), std::wstring(L"\0\r\n", 3)},
        {"\xCE\xA9.bin", true, 6, "\xCE\xA9.bin", L"\x03A9.bin"},
        {"\xF0\x9F\x98\x80", true, 4, "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"\xED\xA0\x80.bin", true, 7, "\xEF\xBF\xBD.bin", L"\xFFFD.bin"},   // lone surrogate
        {"\xC3x", true, 2, "\xEF\xBF\xBDx", L"\xFFFDx"},
        {"abc\ndefg\xCE\xA9hij\nklmnopqr\n", true, 23, "abc\r\ndefg\xCE\xA9hij\r\nklmnopqr\r\n",
         L"abc\r\ndefg\x03A9hij\r\nklmnopqr\r\n"},
        {"ab\xE6\x97", false, 2, "ab", L"ab"},                                // cut: wait
        {"ab\xE6\x97", true, 4, "ab\xEF\xBF\xBD", L"ab\xFFFD"},
    };
    for (const Case &C : Cases) {
        const unsigned char *In = reinterpret_cast<const unsigned char *>(C.In.data());
        // Room for the worst case: a bad byte can grow to the three bytes of U+FFFD, and in UTF-16
        // a line feed becomes two units.
        std::vector<char> Bytes(3 * C.In.size() + 1);
        std::vector<wchar_t> Units(2 * C.In.size() + 1);
        size_t Len8 = 0, Len16 = 0;
        size_t Took8 = w32::OutputUtf8(In, C.In.size(), C.Final, Bytes.data(), &Len8);
        size_t Took16 = w32::OutputUtf16(In, C.In.size(), C.Final, Units.data(), &Len16);
        // Built from the returned lengths, since the output may hold zero bytes and nothing here
        // relies on a terminator.
        std::string Got8(Bytes.data(), Len8);
        std::wstring Got16(Units.data(), Len16);
        std::string What = "output of " + Show(C.In) + (C.Final ? " (final)" : "");
        if (Got8 != C.Utf8 || Took8 != C.Took)
            Fail(What + " as UTF-8", Show(Got8) + " took " + std::to_string(Took8),
                 Show(C.Utf8) + " took " + std::to_string(C.Took));
        if (Got16 != C.Utf16 || Took16 != C.Took)
            Fail(What + " as UTF-16", Show(Got16) + " took " + std::to_string(Took16),
                 Show(C.Utf16) + " took " + std::to_string(C.Took));
    }
}

std::wstring Cwd()
{
    wchar_t Buf[MAX_PATH + 1];
    DWORD Len = GetCurrentDirectoryW(MAX_PATH + 1, Buf);
    std::wstring S(Buf, Len);
    if (!S.empty() && S.back() == L'\\')
        S.pop_back();
    return S;
}

void CheckSystemPaths()
{
    std::wstring Here = L"\\\\?\\" + Cwd();
    // Six characters are the four of the prefix plus drive letter and colon, so the check must be
    // run from a directory on a drive letter, not on a network share.
    std::wstring Drive = Here.substr(0, 6);   // \\?\Z:
    struct Case {
        std::string Path;
        std::wstring Want;
    };
    const Case Cases[] = {
        {"C:\\a\\b\\x.bin", L"\\\\?\\C:\\a\\b\\x.bin"},
        {"C:/a/b/*.*", L"\\\\?\\C:\\a\\b\\*.*"},
        {"C:\\a\\.\\b\\..\\c\\\\x", L"\\\\?\\C:\\a\\c\\x"},
        {"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
        {"C:\\", L"\\\\?\\C:\\"},
        {"C:\\d\\aux", L"\\\\?\\C:\\d\\aux"},           // a file, not the device
        {"C:\\d\\nul.bin", L"\\\\?\\C:\\d\\nul.bin"},
        {"C:\\d\\name.", L"\\\\?\\C:\\d\\name."},       // trailing dot kept
        {"C:\\d\\name ", L"\\\\?\\C:\\d\\name "},       // trailing blank kept
        {"C:\\d.\\x", L"\\\\?\\C:\\d.\\x"},
        {"\\\\srv\\share\\a\\..\\b", L"\\\\?\\UNC\\srv\\share\\b"},
        {"//srv/share", L"\\\\?\\UNC\\srv\\share\\"},
        {"\\\\?\\C:\\as\\is\\..", L"\\\\?\\C:\\as\\is\\.."},
        {"C:\\\xCE\xA9\\\xED\xA0\x80.bin", L"\\\\?\\C:\\\x03A9\\\xD800.bin"},
        {"x.bin", Here + L"\\x.bin"},
        {".\\d\\..\\x.bin", Here + L"\\x.bin"},
        {"aux", Here + L"\\aux"},
        {"\\top.bin", Drive + L"\\top.bin"},
    };
    for (const Case &C : Cases) {
        std::wstring Got;
        // A refusal is turned into text that matches no expected path, so it is reported like any
        // other wrong result.
        if (!w32::SystemPath(C.Path.c_str(), Got))
            Got = L"(refused)";
        if (Got != C.Want)
            Fail("system path of " + Show(C.Path), Show(Got), Show(C.Want));
    }

    // 32,767 units in all, the prefix included, and not one more
    std::string Long = "C:\\" + std::string(32767 - 7, 'a');
    std::wstring Got;
    if (!w32::SystemPath(Long.c_str(), Got) || Got.size() != 32767)
        Fail("system path of 32,767 units", std::to_string(Got.size()), "32767");
    // One more letter makes 32,768 units, which must be refused rather than cut short.
    Long += 'a';
    if (w32::SystemPath(Long.c_str(), Got))
        Fail("system path of 32,768 units", "taken", "(refused)");
}

}  // namespace

int main()
{
    CheckCommandLines();
    CheckConversions();
    CheckOutputConversion();
    CheckSystemPaths();
    if (Failures == 0)
        printf("command line, text and path conversions: all checks passed\n");
    return Failures != 0;
}
