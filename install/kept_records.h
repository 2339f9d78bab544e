// The food records a user created, as the installer keeps them across a re-installation: the
// rule that picks them and the list that holds them, one heap block a record.
#pragma once

#include <cstddef>
#include <iterator>

#include "fooddb/food_record.h"

namespace install {

// A record the user created (UserCreated = 1), except the package's own sample of one, which
// the new database brings again.
inline bool IsKeptRecord(const fooddb::FoodRecord& record) {
  return fooddb::UserCreated(record) == 1 && !fooddb::FoodNameIs(record, "whale blubber");
}

// One kept record, in the order of the old database.
struct UserRecordNode {
  fooddb::FoodRecord record;
  UserRecordNode* next = nullptr;
};

// The kept records, first to last, each in a block of the bounded heap, so that keeping them
// is limited by the installer's memory as the copier's buffer is. The blocks go with the list.
class KeptRecordList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = fooddb::FoodRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = fooddb::FoodRecord*;
    using reference = fooddb::FoodRecord&;

    Iterator() = default;
    explicit Iterator(UserRecordNode* node) : node_(node) {}
    fooddb::FoodRecord& operator*() const { return node_->record; }
    fooddb::FoodRecord* operator->() const { return &node_->record; }
    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      node_ = node_->next;
      return before;
    }
    bool operator==(const Iterator& other) const = default;

   private:
    UserRecordNode* node_ = nullptr;
  };

  KeptRecordList() = default;
  ~KeptRecordList() { Clear(); }
  KeptRecordList(KeptRecordList&& other) noexcept;
  KeptRecordList& operator=(KeptRecordList&& other) noexcept;
  KeptRecordList(const KeptRecordList&) = delete;
  KeptRecordList& operator=(const KeptRecordList&) = delete;

  // False when the heap gives no block for it.
  bool Append(const fooddb::FoodRecord& record);
  void Clear();
  bool empty() const { return first_ == nullptr; }
  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(); }

 private:
  UserRecordNode* first_ = nullptr;
  UserRecordNode* last_ = nullptr;
};

}  // namespace install
