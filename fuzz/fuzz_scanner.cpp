// Fuzz target: the scanner.  From the input it takes a pattern of 1 to
// 100 bytes, file data, the sizes in which reads deliver that data, and
// whether the file fails to open or fails to read part way; every engine
// in the table below must then report exactly the offsets a brute-force
// search finds in the bytes delivered, and the failure.
//
// Input layout (missing bytes count as 0):
//   [0]     pattern length - 1 (mod 100)
//   [1]     flags: bits 0-1 alphabet (0 and 3 all bytes, 1 two letters,
//           2 four letters), bit 2 read error, bit 3 open fails
//   [2]     how many data copies (1 + n mod 32), to reach past 32 KiB
//   [3]     number of read sizes (1 + n mod 16), then that many 16-bit
//           sizes (each 1 + n)
//   then    with a read error, 32 bits: bytes delivered before it
//   then    the pattern, then the data
#include "program_seam.h"

namespace {

struct ScanCase {
    std::vector<unsigned char> Pattern;
    std::vector<unsigned char> Data;
    std::vector<size_t> Reads;
    size_t ErrorAt = SIZE_MAX;  // SIZE_MAX: no read error
    bool FailOpen = false;
};

const char Path[] = "fuzz.bin";

class Reader {
public:
    Reader(const uint8_t *Data, size_t Size) : D(Data), N(Size) {}
    unsigned Byte() { return P < N ? D[P++] : 0; }
    size_t Left() const { return N - P; }
    const uint8_t *Here() const { return D + P; }
    void Skip(size_t K) { P += K < Left() ? K : Left(); }

private:
    const uint8_t *D;
    size_t N;
    size_t P = 0;
};

unsigned char Letter(unsigned char B, unsigned Alphabet)
{
    return Alphabet == 1 ? "AB"[B & 1] : Alphabet == 2 ? "ABCD"[B & 3] : B;
}

ScanCase Decode(const uint8_t *Data, size_t Size)
{
    Reader R(Data, Size);
    ScanCase C;
    size_t Length = 1 + R.Byte() % 100;
    unsigned Flags = R.Byte();
    unsigned Alphabet = Flags & 3;
    size_t Copies = 1 + R.Byte() % 32;
    size_t NReads = 1 + R.Byte() % 16;
    C.Reads.clear();
    for (size_t k = 0; k < NReads; k++) {
        unsigned Lo = R.Byte();
        C.Reads.push_back(1 + Lo + 256 * R.Byte());
    }
    unsigned long ErrorAt = 0;
    if (Flags & 4)
        for (int k = 0; k < 4; k++)
            ErrorAt = ErrorAt << 8 | R.Byte();
    C.FailOpen = (Flags & 8) != 0;
    for (size_t k = 0; k < Length; k++)
        C.Pattern.push_back(Letter((unsigned char)R.Byte(), Alphabet));
    std::vector<unsigned char> Body;
    for (size_t k = 0; k < R.Left(); k++)
        Body.push_back(Letter(R.Here()[k], Alphabet));
    for (size_t k = 0; k < Copies; k++)
        C.Data.insert(C.Data.end(), Body.begin(), Body.end());
    if (Flags & 4)
        C.ErrorAt = ErrorAt % (C.Data.size() + 1);
    return C;
}

void AppendOffset(std::string *Out, uint64_t Offset)
{
    char Text[32];
    snprintf(Text, sizeof Text, "%08llX\n", (unsigned long long)Offset);
    *Out += Text;
}

// The report the program must print for C: the path and the offset of
// every occurrence lying wholly in the bytes delivered, then the read
// error if there was one.
std::string Reference(const ScanCase &C)
{
    if (C.FailOpen)
        return std::string("Error opening file ") + Path + "\n";
    size_t Delivered = C.ErrorAt < C.Data.size() ? C.ErrorAt : C.Data.size();
    size_t L = C.Pattern.size();
    std::string Out;
    for (size_t i = 0; i + L <= Delivered; i++) {
        if (memcmp(C.Data.data() + i, C.Pattern.data(), L) == 0) {
            if (Out.empty())
                Out = std::string("\n") + Path + "\n";
            AppendOffset(&Out, i);
        }
    }
    if (C.ErrorAt != SIZE_MAX)
        Out += std::string("Error reading file ") + Path + "\n";
    return Out;
}

// The program's own scanner, ProcessFile, reading through the fake file.
std::string ProgramScanner(const ScanCase &C)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Option = "-s";
    for (unsigned char B : C.Pattern) {
        Option += Digits[B >> 4];
        Option += Digits[B & 15];
    }
    seam::ResetState();
    std::string Printed = seam::Capture([&] { ProcessOptionArg(Option.c_str()); });
    if (!Printed.empty() || SearchStringLength != int(C.Pattern.size()))
        seam::Mismatch("setting the pattern", Printed, "");
    if (InputBuffer == nullptr)
        InputBuffer = static_cast<unsigned char *>(malloc(INPUT_BUFFER_SIZE));

    seam::Fake.Data = C.Data.data();
    seam::Fake.Size = C.Data.size();
    seam::Fake.Reads = C.Reads;
    seam::Fake.ErrorAt = C.ErrorAt;
    seam::Fake.FailOpen = C.FailOpen;
    std::string Out = seam::Capture([] { ProcessFile(Path); });
    if (seam::Fake.Open)
        seam::Mismatch("file left open", "open", "closed");
    return Out;
}

// Every engine that scans files.  An engine that only some processors
// can run says so through Available.
struct Engine {
    const char *Name;
    bool (*Available)();
    std::string (*Scan)(const ScanCase &C);
};

bool Always() { return true; }

const Engine Engines[] = {
    {"program scanner", Always, ProgramScanner},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    ScanCase C = Decode(Data, Size);
    std::string Expected = Reference(C);
    for (const Engine &E : Engines) {
        if (!E.Available())
            continue;
        std::string Got = E.Scan(C);
        if (Got != Expected)
            seam::Mismatch(E.Name, Got, Expected);
    }
    return 0;
}
