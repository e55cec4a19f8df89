// wtf8 - conversion between the system's UTF-16 and the generalised
// UTF-8 of the shared modules.
#include <stdint.h>
#include <string.h>

#include "w32layer.h"

namespace w32 {

namespace {

bool IsContinuation(unsigned char B)
{
    return (B & 0xC0) == 0x80;
}

// Writes Cp at P in (generalised) UTF-8; returns the end.
char *PutUtf8(char *P, unsigned long Cp)
{
    if (Cp < 0x80) {
        *P++ = char(Cp);
        return P;
    }
    if (Cp < 0x800) {
        *P++ = char(0xC0 | (Cp >> 6));
    } else {
        if (Cp < 0x10000) {
            *P++ = char(0xE0 | (Cp >> 12));
        } else {
            *P++ = char(0xF0 | (Cp >> 18));
            *P++ = char(0x80 | ((Cp >> 12) & 0x3F));
        }
        *P++ = char(0x80 | ((Cp >> 6) & 0x3F));
    }
    *P++ = char(0x80 | (Cp & 0x3F));
    return P;
}

// Writes Cp at P in UTF-16 (a surrogate code point as its one unit);
// returns the end.
wchar_t *PutUtf16(wchar_t *P, unsigned long Cp)
{
    if (Cp >= 0x10000) {
        Cp -= 0x10000;
        *P++ = wchar_t(0xD800 + (Cp >> 10));
        *P++ = wchar_t(0xDC00 + (Cp & 0x3FF));
    } else {
        *P++ = wchar_t(Cp);
    }
    return P;
}

// Where converted output goes: UTF-8 bytes or UTF-16 units.
struct ByteSink {
    char *P;
    void Ascii(unsigned char B) { *P++ = char(B); }
    void Ascii4(const unsigned char *B)
    {
        memcpy(P, B, 4);
        P += 4;
    }
    void Char(unsigned long Cp) { P = PutUtf8(P, Cp); }
};

struct UnitSink {
    wchar_t *P;
    void Ascii(unsigned char B) { *P++ = wchar_t(B); }
    void Ascii4(const unsigned char *B)
    {
        for (int k = 0; k < 4; k++)
            *P++ = wchar_t(B[k]);
    }
    void Char(unsigned long Cp) { P = PutUtf16(P, Cp); }
};

// The four bytes at P are ASCII and none is a line feed: they go out as
// they are (the bulk of every report).
bool Plain4(const unsigned char *P)
{
    uint32_t W;
    memcpy(&W, P, 4);
    uint32_t Lf = W ^ 0x0A0A0A0Au;   // a zero byte where W has a line feed
    return ((W | ((Lf - 0x01010101u) & ~Lf)) & 0x80808080u) == 0;
}

// Converts P[0, N) into Sink (see OutputUtf8).
template <class Sink>
size_t Convert(const unsigned char *P, size_t N, bool Final, Sink &S)
{
    size_t i = 0;
    while (i < N) {
        while (i + 4 <= N && Plain4(P + i)) {
            S.Ascii4(P + i);
            i += 4;
        }
        if (i >= N)
            break;
        unsigned char B = P[i];
        if (B < 0x80) {
            if (B == '\n')
                S.Ascii('\r');
            S.Ascii(B);
            i++;
            continue;
        }
        unsigned long Cp;
        size_t Took = DecodeUtf8(P + i, N - i, &Cp);
        if (Took == 0) {
            if (!Final)
                break;
            Cp = Replacement;
            Took = N - i;
        }
        if (Cp >= 0xD800 && Cp <= 0xDFFF)
            Cp = Replacement;
        S.Char(Cp);
        i += Took;
    }
    return i;
}

}  // namespace

size_t DecodeUtf8(const unsigned char *P, size_t N, unsigned long *Cp)
{
    unsigned char Lead = P[0];
    size_t Need;
    unsigned char Low = 0x80;   // range of the second byte
    unsigned char High = 0xBF;

    if (Lead < 0x80) {
        *Cp = Lead;
        return 1;
    }
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Need = 2;
        *Cp = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Need = 3;
        *Cp = Lead & 0x0F;
        if (Lead == 0xE0)
            Low = 0xA0;   // no overlong forms; surrogates (ED A0..) allowed
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Need = 4;
        *Cp = Lead & 0x07;
        if (Lead == 0xF0)
            Low = 0x90;
        else if (Lead == 0xF4)
            High = 0x8F;
    } else {
        *Cp = Replacement;
        return 1;
    }
    for (size_t i = 1; i < Need; i++) {
        if (i >= N)
            return 0;
        unsigned char B = P[i];
        if (!IsContinuation(B) || (i == 1 && (B < Low || B > High))) {
            *Cp = Replacement;
            return i;
        }
        *Cp = (*Cp << 6) | (B & 0x3F);
    }
    return Need;
}

void AppendUtf8(std::string &Out, const wchar_t *Src, size_t Len)
{
    for (size_t i = 0; i < Len; i++) {
        unsigned long U = (unsigned short)Src[i];
        if (U < 0x80) {
            Out += char(U);
            continue;
        }
        if (U >= 0xD800 && U <= 0xDBFF && i + 1 < Len) {
            unsigned long V = (unsigned short)Src[i + 1];
            if (V >= 0xDC00 && V <= 0xDFFF) {
                U = 0x10000 + ((U - 0xD800) << 10) + (V - 0xDC00);
                i++;
            }
        }
        char Buf[4];   // a lone surrogate keeps its code point
        Out.append(Buf, size_t(PutUtf8(Buf, U) - Buf));
    }
}

void AppendWide(std::wstring &Out, const char *Src, size_t Len)
{
    const unsigned char *P = reinterpret_cast<const unsigned char *>(Src);
    size_t i = 0;
    while (i < Len) {
        if (P[i] < 0x80) {
            Out += wchar_t(P[i++]);
            continue;
        }
        unsigned long Cp;
        size_t Took = DecodeUtf8(P + i, Len - i, &Cp);
        if (Took == 0) {   // cut short at the end
            Cp = Replacement;
            Took = Len - i;
        }
        i += Took;
        wchar_t Buf[2];
        Out.append(Buf, size_t(PutUtf16(Buf, Cp) - Buf));
    }
}

size_t OutputUtf8(const unsigned char *P, size_t N, bool Final, char *Out,
                  size_t *OutLen)
{
    ByteSink S = {Out};
    size_t Took = Convert(P, N, Final, S);
    *OutLen = size_t(S.P - Out);
    return Took;
}

size_t OutputUtf16(const unsigned char *P, size_t N, bool Final, wchar_t *Out,
                   size_t *OutLen)
{
    UnitSink S = {Out};
    size_t Took = Convert(P, N, Final, S);
    *OutLen = size_t(S.P - Out);
    return Took;
}

}  // namespace w32
