#pragma once

#include <cstdint>

#include "sasm/sasm_string.h"

namespace SMImplementation {

// A growable array of owned element pointers. The derived type says how an element
// is copied in (CloneItem) and freed (FreeItem); this base only ever frees the array.
class PointerVector {
 public:
  virtual ~PointerVector();
  PointerVector(const PointerVector&) = delete;
  PointerVector& operator=(const PointerVector&) = delete;

  virtual void FreeItem(void* item) = 0;
  // A new copy of the element, or null when memory runs out.
  virtual void* CloneItem(const void* item) const = 0;

  // Stores a clone of the element. When the array is full its capacity is doubled
  // first; if that allocation (or the clone) fails nothing is added and the result is
  // false, the elements held stay as they were.
  [[nodiscard]] bool Append(const void* item);

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }

 protected:
  // Allocates the array; throws std::bad_alloc when memory runs out.
  explicit PointerVector(uint32_t capacity);

  void** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace SMImplementation

namespace SASM {

// Order of folder listings: a name of digits only (the empty name included) is
// numeric and sorts after every other name, numeric names by their value, the others
// byte by byte as unsigned bytes. Returns <0, 0 or >0.
int CompareNames(const char* a, const char* b);

// The list type of the file manager: owned copies of texts.
class StringVector : public SMImplementation::PointerVector {
 public:
  StringVector();  // capacity 10; throws std::bad_alloc when memory runs out
  ~StringVector() override;

  [[nodiscard]] bool Append(const String& text) { return PointerVector::Append(&text); }
  const String& At(uint32_t index) const { return *static_cast<const String*>(items_[index]); }

  // Ascending by CompareNames; names that compare equal have no set order.
  void SortByName();

  void FreeItem(void* item) override;
  void* CloneItem(const void* item) const override;
};

}  // namespace SASM
