// Fuzz target: the scanner.  From the input it takes a pattern of 1 to
// 100 bytes, file data, the sizes in which reads deliver that data, and
// whether the file fails to open or fails to read part way; every engine
// in the table below must then report exactly the offsets a brute-force
// search finds in the bytes delivered, and the failure: the program's own
// scanner, every search kernel this processor can run (fed in those read
// sizes), and the native file scanning (a stream read in blocks of the
// first size, and a file cut into ranges of those sizes, each read by
// offset).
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

#include <sys/mman.h>
#include <unistd.h>

#include "engine/scan.h"
#include "kernels/kernels.h"
#include "messages.h"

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

// The program's own scanner (hexpryScanFile), reading through the fake
// file.
std::string ProgramScanner(const ScanCase &C)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Option = "-s";
    for (unsigned char B : C.Pattern) {
        Option += Digits[B >> 4];
        Option += Digits[B & 15];
    }
    seam::ResetState();
    std::string Printed = seam::Capture([&] { hexpryOption(Option.c_str()); });
    const unsigned char *Bytes;
    if (!Printed.empty() || hexpryPattern(&Bytes) != int(C.Pattern.size()))
        seam::Mismatch("setting the pattern", Printed, "");

    seam::Fake.Data = C.Data.data();
    seam::Fake.Size = C.Data.size();
    seam::Fake.Reads = C.Reads;
    seam::Fake.ErrorAt = C.ErrorAt;
    seam::Fake.FailOpen = C.FailOpen;
    seam::UseFakeFile();
    std::string Out = seam::Capture([] {
        if (!hexpryScanFile(Path))
            abort();
    });
    if (seam::Fake.Open)
        seam::Mismatch("file left open", "open", "closed");
    return Out;
}

// The report the program prints for Offsets and the failure, if any.
std::string Format(const std::string &Offsets, bool ReadError)
{
    std::string Out;
    if (!Offsets.empty())
        Out = std::string("\n") + Path + "\n" + Offsets;
    if (ReadError)
        Out += std::string("Error reading file ") + Path + "\n";
    return Out;
}

struct Collect {
    std::string Lines;
    uint64_t Base = 0;
    static void On(void *Ctx, size_t Pos)
    {
        Collect *C = static_cast<Collect *>(Ctx);
        AppendOffset(&C->Lines, C->Base + Pos);
    }
};

// One kernel over the bytes as the reads deliver them, keeping the last
// Length - 1 bytes of each read in front of the next.
template <hexpry::KernelId K>
std::string KernelScanner(const ScanCase &C)
{
    if (C.FailOpen)
        return std::string("Error opening file ") + Path + "\n";
    hexpry::Finder F(C.Pattern.data(), int(C.Pattern.size()), K);
    size_t Delivered = C.ErrorAt < C.Data.size() ? C.ErrorAt : C.Data.size();
    size_t Keep = C.Pattern.size() - 1;
    std::vector<unsigned char> Buf;
    Collect Out;
    size_t Pos = 0;
    for (size_t r = 0; Pos < Delivered; r++) {
        size_t N = std::min(C.Reads[r % C.Reads.size()], Delivered - Pos);
        Buf.insert(Buf.end(), C.Data.begin() + long(Pos), C.Data.begin() + long(Pos + N));
        Pos += N;
        Out.Base = Pos - Buf.size();
        F.FindAll(Buf.data(), Buf.size(), hexpry::MatchSink{Collect::On, &Out});
        if (Buf.size() > Keep)
            Buf.erase(Buf.begin(), Buf.end() - long(Keep));
    }
    return Format(Out.Lines, C.ErrorAt != SIZE_MAX);
}

bool Kernel(hexpry::KernelId K) { return hexpry::KernelAvailable(K); }
bool Portable() { return Kernel(hexpry::KernelPortable); }
bool Sse2() { return Kernel(hexpry::KernelSse2); }
bool Avx2() { return Kernel(hexpry::KernelAvx2); }

class TextReporter : public hexpry::Reporter {
public:
    TextReporter() : Reporter(OnMatch) {}
    std::string Text;

private:
    static void OnMatch(void *Ctx, size_t Pos)
    {
        TextReporter *R = static_cast<TextReporter *>(Ctx);
        char Out[MSG_OFFSET_MAX];
        R->Text.append(Out, size_t(msgFormatOffset(Out, R->Base + Pos)));
    }
};

// The data in an anonymous file, for the engine's file scans; nothing
// when the case is one it cannot stand for (a failure made up by the fake).
bool DataFile(const ScanCase &C, hexpry::sys::File *F)
{
    if (C.FailOpen || C.ErrorAt != SIZE_MAX)
        return false;
    int Fd = memfd_create("fuzz", 0);
    if (Fd < 0 || write(Fd, C.Data.data(), C.Data.size()) != ssize_t(C.Data.size()))
        abort();
    lseek(Fd, 0, SEEK_SET);
    F->Handle = Fd;
    F->Size = C.Data.size();
    F->Sized = F->Size > 0;
    return true;
}

// The whole file read in blocks of the first read size.
std::string WholeScanner(const ScanCase &C)
{
    hexpry::sys::File File;
    if (!DataFile(C, &File))
        return Reference(C);
    hexpry::Finder F(C.Pattern.data(), int(C.Pattern.size()));
    size_t Block = C.Reads[0];
    std::vector<unsigned char> Scratch(Block + hexpry::CarryRoom);
    TextReporter R;
    hexpry::ScanEnd E = hexpry::ScanWhole(F, File, Scratch.data(), Block, R);
    hexpry::sys::Close(File);
    return Format(R.Text, E != hexpry::ScanEnd::End);
}

// The file cut into ranges of the read sizes, each scanned on its own, as
// the engine does with a large file.
std::string RangeScanner(const ScanCase &C)
{
    hexpry::sys::File File;
    if (!DataFile(C, &File))
        return Reference(C);
    hexpry::Finder F(C.Pattern.data(), int(C.Pattern.size()));
    uint64_t Size = C.Data.size();
    std::vector<unsigned char> Scratch(65536 + hexpry::CarryRoom);
    std::string Text;
    bool Ok = true;
    uint64_t Start = 0;
    for (size_t r = 0; Ok && Start < Size; r++) {
        uint64_t End = std::min<uint64_t>(Size, Start + C.Reads[r % C.Reads.size()]);
        uint64_t Stop = hexpry::RangeStop(End, Size, int(C.Pattern.size()));
        TextReporter R;
        Ok = hexpry::ScanRange(F, File, Start, Stop, Scratch.data(), 65536, R, nullptr) ==
             hexpry::ScanEnd::End;
        Text += R.Text;
        Start = End;
    }
    hexpry::sys::Close(File);
    return Format(Text, !Ok);
}

// Every engine that scans files.  An engine that only some processors
// can run says so through Available.
struct Engine {
    const char *Name;
    bool (*Available)();
    std::string (*Scan)(const ScanCase &C);
};

bool Always() { return true; }

static_assert(hexpry::KernelCount == 3, "a new kernel needs its entry in Engines");

const Engine Engines[] = {
    {"program scanner", Always, ProgramScanner},
    {"portable kernel", Portable, KernelScanner<hexpry::KernelPortable>},
    {"SSE2 kernel", Sse2, KernelScanner<hexpry::KernelSse2>},
    {"AVX2 kernel", Avx2, KernelScanner<hexpry::KernelAvx2>},
    {"whole-file scan", Always, WholeScanner},
    {"range scans", Always, RangeScanner},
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
