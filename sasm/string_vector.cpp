/*
 * Keeps a growing array of pointers to private copies of the appended items, and sorts names for
 * folder listings. The base class handles the array and leaves cloning to the derived class, which
 * knows the item type and deletes the copies.
 */
#include "sasm/string_vector.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace SMImplementation {

PointerVector::PointerVector(uint32_t capacity) : items_(new void*[capacity]), capacity_(capacity) {}

PointerVector::~PointerVector() { delete[] items_; }

bool PointerVector::Append(const void* item) {
  if (count_ == capacity_) {
    // Keeps the doubling within 32 bits.
    if (capacity_ > UINT32_MAX / 2) return false;
    const uint32_t grown = capacity_ ? capacity_ * 2 : 1;
    void** items = new (std::nothrow) void*[grown];
    if (!items) {
      capacity_ = count_;
      return false;
    }
    if (count_) std::memcpy(items, items_, count_ * sizeof(void*));
    delete[] items_;
    items_ = items;
    capacity_ = grown;
  }
  // A failed clone leaves the count alone, so the existing items stay valid.
  void* clone = CloneItem(item);
  if (!clone) return false;
  items_[count_++] = clone;
  return true;
}

}  // namespace SMImplementation

namespace SASM {

namespace {

bool IsNumeric(const char* name) {
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Compares two digit strings by value, whatever their length: leading zeros do not
// count, a longer rest is larger, an equal length compares digit by digit.
int CompareNumbers(const char* a, const char* b) {
  while (*a == '0') ++a;
  while (*b == '0') ++b;
  // "007" against "12" becomes "7" against "12": one digit is fewer than two, so it sorts first.
  const size_t lengthA = std::strlen(a), lengthB = std::strlen(b);
  if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
  return std::strcmp(a, b);
}

}  // namespace

int CompareNames(const char* a, const char* b) {
  const bool numericA = IsNumeric(a), numericB = IsNumeric(b);
  // Names with other characters come before all-digit ones: "b" precedes "1".
  if (numericA != numericB) return numericA ? 1 : -1;
  if (numericA) return CompareNumbers(a, b);
  // strcmp compares as unsigned char.
  return std::strcmp(a, b);
}

StringVector::StringVector() : PointerVector(10) {}

// Items are freed here because the base destructor releases only the array.
StringVector::~StringVector() {
  for (uint32_t i = 0; i < count_; ++i) FreeItem(items_[i]);
}

void StringVector::FreeItem(void* item) { delete static_cast<String*>(item); }

void* StringVector::CloneItem(const void* item) const {
  try {
    return new String(*static_cast<const String*>(item));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void StringVector::SortByName() {
  if (count_ < 2) return;
  // Moves pointers, not texts. "7" and "007" compare equal, so their relative order is
  // unspecified.
  std::sort(items_, items_ + count_, [](const void* a, const void* b) {
    return CompareNames(static_cast<const String*>(a)->Text(), static_cast<const String*>(b)->Text()) < 0;
  });
}

}  // namespace SASM
