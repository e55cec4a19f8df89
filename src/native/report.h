// report.h - match offsets as report lines, formatted without printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/kernels.h"

namespace hexpry {

// Write the offset line of Offset (msgFormatOffset); returns the number
// of characters written (at most MSG_OFFSET_MAX).
size_t FormatOffset(char *Out, uint64_t Offset);

// Collects the report lines of one scan in a block and hands each full
// block to Deliver, which takes the block's contents.
class ReportSink {
public:
    enum { BlockSize = 64 * 1024 };

    ReportSink();
    virtual ~ReportSink() {}

    // Offsets reported from now on are relative to Base.
    void SetBase(uint64_t Base) { this->Base = Base; }

    // The callback to hand to a Finder.
    MatchSink Sink() { return MatchSink{OnMatch, this}; }

    // Hand on what is left in the block.
    void Finish();

    // Receives a block of report lines; may swap the vector's storage.
    virtual void Deliver(std::vector<char> &Block) = 0;

    uint64_t Matches() const { return Count; }

private:
    static void OnMatch(void *Ctx, size_t Pos);

    std::vector<char> Block;
    size_t Used = 0;
    uint64_t Base = 0;
    uint64_t Count = 0;
};

}  // namespace hexpry
