// One image as this program sees it (see image_volume.h).
#include "platform/dos/image_volume.h"

#include "platform/dos/fat_disk.h"

namespace pc::image_drive {

using image_io::IoResult;

namespace {
std::uint32_t g_loads = 0;

}  // namespace

std::uint32_t Volume::Loads() { return g_loads; }

fat::LayoutResult DecodeImageVolume(image_io::ImageIo& io) {
  std::uint64_t file_bytes = io.Size().value_or(0);
  return fat::DecodeDisk(
      [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        std::uint64_t have = offset < file_bytes ? file_bytes - offset : 0;
        std::size_t n = have < out.size() ? static_cast<std::size_t>(have) : out.size();
        return io.Read(out.data(), n, offset) == image_io::IoResult::kOk ? n : 0;
      },
      file_bytes);
}

Volume::Volume(std::unique_ptr<image_io::ImageIo> io, BatchBounds bounds) : bounds_(bounds) {
  Attach(std::move(io));
}

void Volume::Attach(std::unique_ptr<image_io::ImageIo> io) {
  io_ = std::move(io);
  dir_ = std::make_unique<ImageDirectory>(*io_);
  io_->Follow(dir_.get());
}

DiskResult Volume::Sync() {
  if (io_ == nullptr) {
    std::unique_ptr<image_io::ImageIo> io = open_(path_);
    if (io == nullptr) return kDriveNotReady;
    Attach(std::move(io));
  }
  if (!io_->Stale()) return kDiskOk;
  // What this program held back goes first, as it would have gone at once without batches.
  if (Unwritten()) WriteBatch();
  ++g_loads;
  // Chains released are freed only on the image this program released them on: after a failed
  // write or a change by something else they are left as they lie (lost at worst).
  if (io_->Foreign()) {
    released_.clear();
    released_clusters_ = 0;
  }
  fat::LayoutResult decoded = DecodeImageVolume(*io_);
  if (!decoded.layout) return kDriveNotReady;
  layout_ = *decoded.layout;
  io_->Confine(layout_.volume_offset, layout_.volume_offset + layout_.volume_bytes);
  dir_->Reset(layout_);
  if (!fat_.Load(*io_, layout_)) return kDriveNotReady;
  io_->Known();
  return kDiskOk;
}

DiskResult Volume::SyncForWriting() {
  DiskResult r = Sync();
  if (r != kDiskOk) return r;
  return io_->Writable() ? kDiskOk : kAccessDenied;
}

Volume::~Volume() {
  if (io_ != nullptr && (!released_.empty() || Unwritten())) Barrier();
}

DiskResult Volume::Pend(std::uint64_t entry_offset, const fat::DirEntry& entry) {
  if (batch_files_++ == 0) batch_start_ = std::chrono::steady_clock::now();
  dir_->Stage(entry_offset, entry);
  bool due = batch_files_ >= bounds_.files || batch_bytes_ >= bounds_.bytes ||
             std::chrono::steady_clock::now() - batch_start_ >= bounds_.age;
  return due ? WriteBatch() : kDiskOk;
}

DiskResult Volume::NoteData(std::size_t bytes) {
  batch_bytes_ += bytes;
  bool due = batch_files_ > 0 && (batch_bytes_ >= bounds_.bytes ||
                                  std::chrono::steady_clock::now() - batch_start_ >= bounds_.age);
  return due ? WriteBatch() : kDiskOk;
}

DiskResult Volume::WriteBatch() {
  // Chains released are freed with it, so that another program finds them free.
  return released_.empty() ? WriteHeldBack() : Barrier();
}

DiskResult Volume::WriteHeldBack() {
  if (io_ == nullptr || io_->Protected()) return kDiskOk;
  batch_files_ = 0;
  batch_bytes_ = 0;
  IoResult r = fat_.Write(*io_);
  if (r == IoResult::kOk && dir_->Staged()) r = BarrierThenStaged(false);
  // A file's old content goes only once the files written before it are on the medium: a
  // kept copy of what goes.
  if (r == IoResult::kOk && dir_->StagedReplacing()) r = BarrierThenStaged(true);
  if (r == IoResult::kOk) return kDiskOk;
  // The files held back are left as they lie: empty or missing, never on unwritten data.
  batch_failed_ = image_io::WriteResultOf(r);
  return batch_failed_;
}

IoResult Volume::BarrierThenStaged(bool replacing) {
  IoResult r = io_->Barrier();
  return r == IoResult::kOk ? dir_->WriteStaged(replacing) : r;
}

DiskResult Volume::Barrier() {
  if (io_ == nullptr || io_->Protected()) return kDiskOk;
  DiskResult held = WriteHeldBack();
  DiskResult r = held != kDiskOk ? held : batch_failed_;
  batch_failed_ = kDiskOk;
  DiskResult synced = image_io::WriteResultOf(io_->Barrier());
  if (r == kDiskOk) r = synced;
  if (r != kDiskOk || released_.empty()) return r;
  std::vector<std::uint32_t> chains;
  chains.swap(released_);
  released_clusters_ = 0;
  // As the image is now: another program of the machine may have written it meanwhile.
  if (DiskResult reread = Sync(); reread != kDiskOk) return reread;
  for (std::uint32_t first : chains) fat_.FreeChain(first);
  if (DiskResult freed = image_io::WriteResultOf(fat_.Write(*io_)); freed != kDiskOk) return freed;
  // The frees alone are not worth a barrier: lost, they leave lost clusters. The next write
  // that matters, or the next batch, puts them on the medium with it.
  io_->NeedsNoBarrier();
  return kDiskOk;
}

void Volume::Replace(std::uint64_t entry_offset, const fat::DirEntry& entry,
                     std::uint32_t old_first) {
  dir_->Stage(entry_offset, entry, true);
  Release(old_first);
}

void Volume::Release(std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  if (first == 0 || !fat_.Chain(first, 0, &chain)) return;  // damaged: left alone
  released_.push_back(first);
  released_clusters_ += static_cast<std::uint32_t>(chain.size());
}

bool Volume::Allocate(std::uint32_t count, std::vector<std::uint32_t>* out) {
  if (fat_.FreeClusters(count, out)) return true;
  return !released_.empty() && Barrier() == kDiskOk && fat_.FreeClusters(count, out);
}

IoResult Volume::WriteRuns(const std::vector<std::uint32_t>& chain, const std::uint8_t* data,
                           std::size_t count, std::uint64_t offset) {
  return Runs(chain, count, offset, [&](std::uint64_t at, std::size_t done, std::size_t n) {
    return io_->Write(data + done, n, at);
  });
}

bool Volume::ReadRuns(const std::vector<std::uint32_t>& chain, std::uint8_t* out, std::size_t count,
                      std::uint64_t offset) {
  return Runs(chain, count, offset, [&](std::uint64_t at, std::size_t done, std::size_t n) {
           return io_->Read(out + done, n, at);
         }) == IoResult::kOk;
}

bool Volume::DirOf(const fat::DirEntry& e, DirRef* dir) const {
  dir->root = false;
  return fat_.Chain(e.first_cluster, 0, &dir->chain);
}

DiskResult Volume::Walk(const std::vector<std::string>& components, DirRef* parent,
                        std::optional<Slot>* last) {
  *parent = DirRef{};
  last->reset();
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::uint8_t name[11];
    bool final = i + 1 == components.size();
    if (!fat::MakeShortName(components[i], name)) return final ? kDiskOk : kPathNotFound;
    std::optional<Slot> found;
    DiskResult r = dir_->Find(*parent, name, &found);
    if (r != kDiskOk) return r;
    if (final) {
      *last = found;
      return kDiskOk;
    }
    if (!found || (found->entry.attr & kAttrDirectory) == 0) return kPathNotFound;
    DirRef next;
    if (!DirOf(found->entry, &next)) return kReadFault;
    *parent = std::move(next);
  }
  return kDiskOk;
}

DiskResult Volume::WalkToChange(const std::vector<std::string>& components, DirRef* parent,
                                std::optional<Slot>* last) {
  DiskResult r = SyncForWriting();
  return r != kDiskOk ? r : Walk(components, parent, last);
}

// Calls `step(image offset, bytes done, bytes)` for each run of adjacent clusters that the
// bytes [offset, offset + count) of a chain lie in.
template <typename Step>
IoResult Volume::Runs(const std::vector<std::uint32_t>& chain, std::size_t count,
                      std::uint64_t offset, Step step) const {
  const std::uint32_t cb = layout_.cluster_bytes;
  std::size_t done = 0;
  while (done < count) {
    std::uint64_t pos = offset + done;
    std::size_t index = pos / cb;
    if (index >= chain.size()) return IoResult::kFailed;
    auto within = static_cast<std::uint32_t>(pos % cb);
    std::size_t run = 1;
    while (index + run < chain.size() && chain[index + run] == chain[index] + run) ++run;
    std::size_t n = run * cb - within;
    if (n > count - done) n = count - done;
    IoResult r = step(layout_.ClusterOffset(chain[index]) + within, done, n);
    if (r != IoResult::kOk) return r;
    done += n;
  }
  return IoResult::kOk;
}

}  // namespace pc::image_drive
