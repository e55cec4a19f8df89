// largefile.cpp - how the engine reads a large input.  Data already in
// memory is best read by many threads at once, in ranges; data that must
// come from the device is best read in order by one, as a disk (and the
// kernel's read-ahead) likes it: many threads filling one file's cache at
// once wait on each other for its lock.  A block device is always read in
// order; a file only when a probe finds it mostly uncached, and only from
// a size at which that probe is cheap beside the file.  An input larger
// than the cache may keep lets its pages go behind the reader, so that
// it does not push everything else out.
#include "engine.h"
#include "scan.h"

namespace hexpry {

bool Engine::ReadInOrder(const sys::File &F) const
{
    if (!F.Sized)
        return false;
    return F.Device || Test.StreamAll || (F.Size >= Tun.ProbeFrom && !sys::MostlyCached(F));
}

// The room is learned from the system when the first input read in
// order comes (a few files under /proc), not by every run over small
// files.
uint64_t Engine::DropStep(const sys::File &F) const
{
    uint64_t Room = Tun.CacheRoom > 0 ? Tun.CacheRoom : sys::CacheRoom();
    return F.Device || F.Size > Room ? Tun.DropEvery : 0;
}

// With one CPU: in order when uncached; through a mapping when large,
// which spares the copy of a read; else by blocks, as every small file.
ScanEnd Engine::ScanAlone(const Finder &F, const sys::File &File, unsigned char *Buf,
                          Reporter &Rep)
{
    if (ReadInOrder(File))
        return ScanStream(F, File, Buf, Tun.ReadBlock, Rep, DropStep(File));
    sys::View V;
    if (File.Sized && File.Size >= Tun.MapFrom && sys::MapWhole(File, &V)) {
        ScanEnd E = ScanMapped(F, File, V, Tun.MapChunk, Tun.MapSparse, Buf, Tun.ReadBlock, Rep);
        sys::Unmap(V);
        return E;
    }
    return ScanWhole(F, File, Buf, Tun.ReadBlock, Rep);
}

}  // namespace hexpry
