/*
 * Implements an owning text whose buffer is null exactly when its length is 0. Operations that
 * replace the buffer build the new one first and free the old one after, which keeps the old text
 * intact if copying throws.
 */
#include "sasm/sasm_string.h"

#include <cstring>
#include <new>
#include <utility>

namespace SASM {

namespace {

char* CopyOf(const char* text, size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

String::String(const char* text) {
  if (!text || !*text) return;
  length_ = std::strlen(text);
  text_ = CopyOf(text, length_);
}

String::String(const String& other) : length_(other.length_) {
  if (other.text_) text_ = CopyOf(other.text_, length_);
}

// Leaves the source empty and still usable.
String::String(String&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)), length_(std::exchange(other.length_, 0)) {}

String& String::operator=(const String& other) {
  if (this == &other) return *this;
  // Allocated before Clear, so an exception leaves this string unchanged.
  char* copy = other.text_ ? CopyOf(other.text_, other.length_) : nullptr;
  Clear();
  text_ = copy;
  length_ = other.length_;
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  text_ = std::exchange(other.text_, nullptr);
  length_ = std::exchange(other.length_, 0);
  return *this;
}

String::~String() { Clear(); }

void String::Clear() {
  delete[] text_;
  text_ = nullptr;
  length_ = 0;
}

bool String::operator==(const char* text) const { return std::strcmp(Text(), text ? text : "") == 0; }

bool String::Append(const char* text) {
  if (!text || !*text) return true;
  const size_t added = std::strlen(text);
  // Joining "ab" and "cd" takes 2 + 2 + 1 = 5 bytes.
  char* joined = new (std::nothrow) char[length_ + added + 1];
  if (!joined) {
    Clear();
    return false;
  }
  if (text_) std::memcpy(joined, text_, length_);
  // Copies the terminator too. The old buffer is still alive here, so text may point into it.
  std::memcpy(joined + length_, text, added + 1);
  const size_t length = length_ + added;
  Clear();
  text_ = joined;
  length_ = length;
  return true;
}

}  // namespace SASM
