#pragma once

#include <cstddef>

namespace SASM {

// An owned, NUL-terminated 8-bit text (UTF-8: paths, names, configuration text).
// Construction and copying throw std::bad_alloc when memory runs out; Append does not.
class String {
 public:
  String() = default;
  String(const char* text);  // NOLINT: made from plain text; null gives the empty string
  String(const String& other);
  String(String&& other) noexcept;
  String& operator=(const String& other);  // copies unless it is the same object
  String& operator=(String&& other) noexcept;
  ~String();

  const char* Text() const { return text_ ? text_ : ""; }
  size_t Length() const { return length_; }
  [[nodiscard]] bool Empty() const { return length_ == 0; }

  // Exact, case-sensitive byte comparison; null compares like the empty text.
  [[nodiscard]] bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

  // Joins text to the end. When memory runs out the string becomes empty and the
  // result is false.
  [[nodiscard]] bool Append(const char* text);

 private:
  void Clear();

  char* text_ = nullptr;  // null while empty
  size_t length_ = 0;
};

}  // namespace SASM
