// Holders that give back what they hold when they go: an open disk file, a heap block.
#pragma once

#include <utility>

#include "platform/dos/disk.h"
#include "platform/dos/heap.h"

namespace pc {

// An open file of the disk services, closed when the holder goes (unless closed before).
class FileHolder {
 public:
  FileHolder() = default;
  ~FileHolder() { Close(); }
  FileHolder(FileHolder&& other) noexcept : file_(std::exchange(other.file_, DiskFile{})) {}
  FileHolder& operator=(FileHolder&& other) noexcept {
    if (this != &other) {
      Close();
      file_ = std::exchange(other.file_, DiskFile{});
    }
    return *this;
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  DiskFile get() const { return file_; }
  bool is_open() const { return file_.slot >= 0; }
  // Where an open or create call puts the file; what was held before is closed first.
  DiskFile* Receive() {
    Close();
    return &file_;
  }
  // Closes now, for the result: record writes are buffered, so a full disk may show only here.
  DiskResult Close() {
    if (!is_open()) return kDiskOk;
    return CloseFile(&file_);
  }

 private:
  DiskFile file_;
};

// A block of the bounded heap, released when the holder goes.
class HeapBlock {
 public:
  HeapBlock() = default;
  explicit HeapBlock(void* block) : block_(block) {}
  ~HeapBlock() { ReleaseBlock(block_); }
  HeapBlock(HeapBlock&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  HeapBlock& operator=(HeapBlock&& other) noexcept {
    if (this != &other) {
      ReleaseBlock(block_);
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  void* get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  void Release() {
    ReleaseBlock(block_);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
};

}  // namespace pc
