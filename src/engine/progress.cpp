// progress.cpp - time-driven flushing, the reader check and the progress
// line.
#include "progress.h"

#include <stdio.h>

#include "output.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

namespace {

const uint64_t TendMs = tune::TendMs;
const uint64_t QuietMs = tune::ProgressQuietMs;
const uint64_t RedrawMs = tune::ProgressRedrawMs;

// N bytes with a binary unit and one decimal ("812.3 MiB").
int FormatBytes(char *To, size_t Room, double N)
{
    static const char *const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int U = 0;
    // Stopping at U == 6 keeps the index on the last unit. 1536 is divided once and prints as "1.5
    // KiB", while 1023 stays whole bytes.
    while (N >= 1024 && U < 6) {
        N /= 1024;
        U++;
    }
    if (U == 0)
        return snprintf(To, Room, "%.0f %s", N, Units[U]);
    return snprintf(To, Room, "%.1f %s", N, Units[U]);
}

}  // namespace

Progress &Pace()
{
    static Progress P;
    return P;
}

uint64_t Progress::NowMs()
{
    return sys::NowMs();
}

void Progress::Start()
{
    // Later engines return here, so the clock and mode of the first one last for the whole run.
    if (Began != 0)
        return;
    Began = NowMs() + 1;  // never 0: started
    Mode = sys::StatusLine();
    NextTend = Began + TendMs;
}

void Progress::BeginSegment()
{
    // Bytes is never reset, so its value here is the zero point for this engine's share; clearing
    // Total and Single keeps an earlier engine's percentage off the line.
    SegmentFrom = Bytes.load(std::memory_order_relaxed);
    Total.store(0, std::memory_order_relaxed);
    Single.store(false, std::memory_order_relaxed);
}

void Progress::Tick(Output &O, uint64_t Now)
{
    NextTend = Now + TendMs;
    // Flush before drawing: a write to a shared terminal erases the line, and Draw can then put it
    // back.
    O.Flush();
    sys::CheckReader();
    if (Mode != sys::StatusNone && Now >= Began + QuietMs && Now >= NextDraw) {
        NextDraw = Now + RedrawMs;
        Draw(Now);
    }
}

void Progress::Draw(uint64_t Now)
{
    double Done = double(Bytes.load(std::memory_order_relaxed));
    // Tick calls this only once Now has reached Began + QuietMs, so the unsigned difference cannot
    // wrap.
    double Secs = double(Now - Began) / 1000;
    double Rate = Secs > 0 ? Done / Secs : 0;
    char Line[160], Size[24], Speed[24];
    FormatBytes(Size, sizeof Size, Done);
    FormatBytes(Speed, sizeof Speed, Rate);
    int Len = snprintf(Line, sizeof Line, "%s scanned, %llu file%s, %s/s", Size,
                       (unsigned long long)Files, Files == 1 ? "" : "s", Speed);
    uint64_t All = Single.load(std::memory_order_relaxed) ? Total.load(std::memory_order_relaxed) : 0;
    // snprintf returns the length it wanted, so Len is checked before it is subtracted from the
    // buffer's size.
    if (All != 0 && Len > 0 && size_t(Len) < sizeof Line) {
        double Part = Done - double(SegmentFrom);
        double Share = Part >= double(All) ? 100 : 100 * Part / double(All);
        Len += snprintf(Line + Len, sizeof Line - size_t(Len), ", %.0f%%", Share);
        if (Rate > 0 && Part < double(All) && size_t(Len) < sizeof Line) {
            // Rate averages the whole run, and 0.5 rounds to the nearest second: 3725 seconds
            // shows as "1:02:05 left", 75 as "1:15 left".
            unsigned long long Left = (unsigned long long)((double(All) - Part) / Rate + 0.5);
            if (Left >= 3600)
                snprintf(Line + Len, sizeof Line - size_t(Len), ", %llu:%02llu:%02llu left",
                         Left / 3600, Left / 60 % 60, Left % 60);
            else
                snprintf(Line + Len, sizeof Line - size_t(Len), ", %llu:%02llu left",
                         Left / 60, Left % 60);
        }
    }
    sys::ShowStatus(Line);
}

void Progress::Erase()
{
    if (Mode != sys::StatusNone)
        sys::ShowStatus("");
}

}  // namespace hexpry
