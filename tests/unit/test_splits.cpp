// Handing out the ranges of split files: every range once, in order, to
// the opener and its helpers; a file scanned through its mapping takes
// only so many helpers, and while it has them all, idle workers find no
// range to wait for (else they would spin or wake for it).
#include <gtest/gtest.h>

#include <vector>

#include "engine/splits.h"

using namespace hexpry;

namespace {

constexpr uint64_t MiB = 1 << 20;

sys::File Sized(uint64_t Size)
{
    sys::File F;
    F.Sized = true;
    F.Size = Size;
    return F;
}

// A helper that can always read the file (one shared table).
SplitList::Helper Reader()
{
    return SplitList::Helper{
        nullptr, [](void *, SplitFile *) { return true; },
        [](void *, SplitFile *) { return false; }};
}

TEST(Splits, MappedFileTakesSoManyHelpersAndEveryRangeOnce)
{
    static const unsigned char Byte = 0;
    const uint64_t Size = 64 * tune::MapRangeSize + 12345;
    sys::View Map;
    Map.Data = &Byte;  // only kept: the list never reads it
    Map.Len = Size;
    for (bool Mapped : {true, false}) {
        SCOPED_TRACE(Mapped ? "mapped" : "read");
        SplitList L;
        const uint64_t Step = Mapped ? 0 : 4 * MiB;
        // two workers: the file takes the fewest helpers it ever does
        SplitFile *Sp = L.Make(7, Sized(Size), Mapped ? &Map : nullptr, 0, Step, 2, 1, false);
        ASSERT_NE(Sp, nullptr);
        std::vector<int> Given(Sp->Count, 0);
        uint64_t Last = 0;
        auto Gets = [&](uint64_t R) {
            EXPECT_TRUE(R == 0 || R > Last) << R << " after " << Last;
            Last = R;
            Given[R]++;
        };
        uint64_t R;
        ASSERT_TRUE(L.Next(Sp, &R));  // the opener's first
        Gets(R);
        // helpers come until the file has as many as it may take
        std::vector<bool> Helping;
        SplitFile *Got;
        while (Helping.size() < 8 && L.Take(Reader(), &Got, &R)) {
            EXPECT_EQ(Got, Sp);
            Gets(R);
            Helping.push_back(true);
        }
        EXPECT_EQ(Helping.size(), Mapped ? size_t(tune::MapScanners - 1) : 8u);
        EXPECT_EQ(L.HasRanges(), !Mapped);
        // the mapped file's helpers keep their places from range to range,
        // the others leave theirs; with the opener they take the rest
        for (bool More = true; More;) {
            More = false;
            for (size_t h = 0; h < Helping.size(); h++) {
                if (!Helping[h])
                    continue;
                Helping[h] = L.Continue(Sp, &R);
                if (Helping[h])
                    Gets(R);
                L.Finished(Sp);
                More = More || Helping[h];
                EXPECT_TRUE(!Mapped || !L.HasRanges());
            }
            if (L.Next(Sp, &R)) {
                Gets(R);
                More = true;
            }
        }
        for (uint64_t i = 0; i < Sp->Count; i++)
            EXPECT_EQ(Given[i], 1) << "range " << i;
        EXPECT_FALSE(L.HasRanges());
        EXPECT_FALSE(L.Take(Reader(), &Got, &R));
        SplitList::Free(Sp);
    }
}

}  // namespace
