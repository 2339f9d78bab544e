// The kept-record list's heap blocks.
#include "install/kept_records.h"

#include <new>
#include <utility>

#include "platform/dos/heap.h"

namespace install {

// Chains records in append order through one heap block each; first_ and last_ are null together
// when the list is empty, and a move hands over the blocks, leaving the source empty.
KeptRecordList::KeptRecordList(KeptRecordList&& other) noexcept
    : first_(std::exchange(other.first_, nullptr)), last_(std::exchange(other.last_, nullptr)) {}

KeptRecordList& KeptRecordList::operator=(KeptRecordList&& other) noexcept {
  if (this != &other) {
    Clear();
    first_ = std::exchange(other.first_, nullptr);
    last_ = std::exchange(other.last_, nullptr);
  }
  return *this;
}

bool KeptRecordList::Append(const fooddb::FoodRecord& record) {
  void* block = pc::AllocateBlock(sizeof(UserRecordNode));
  if (block == nullptr) return false;
  auto* node = new (block) UserRecordNode{record, nullptr};
  if (last_ == nullptr) {
    first_ = node;
  } else {
    last_->next = node;
  }
  last_ = node;
  return true;
}

void KeptRecordList::Clear() {
  while (first_ != nullptr) {
    // Read before the release, because the link lies inside the block being given back.
    UserRecordNode* next = first_->next;
    pc::ReleaseBlock(first_);
    first_ = next;
  }
  // Append tests last_, so a stale pointer here would link the next record into a released block.
  last_ = nullptr;
}

}  // namespace install
