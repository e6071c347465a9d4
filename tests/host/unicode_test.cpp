// UTF-8 and UTF-16 both ways: the strict reading refuses every malformed form, the
// writing never fails and marks what has no UTF-8 as U+FFFD.
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes plain numbers so that a row can hold a NUL or half of a surrogate pair, which a literal
// cannot spell reliably. Each value becomes one element and nothing is paired or checked: 0xD83D
// alone stays a lone high surrogate.
std::wstring Units(std::initializer_list<unsigned> units) {
  std::wstring text;
  for (unsigned unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

TEST(Unicode, StrictUtf8ReadsWellFormedTextAndRefusesTheRest) {
  struct Row {
    const char* name;
    std::string utf8;
    bool read;
    std::wstring text;  // when read
  } rows[] = {
      {"empty", "", true, L""},
      {"ASCII", "pps.cfg", true, L"pps.cfg"},
      {"a NUL inside is a character", std::string("a\0b", 3), true, Units({'a', 0, 'b'})},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       Units({0xE9, 0x20AC, 0xD83D, 0xDE00})},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, Units({0xDBFF, 0xDFFF})},
      {"last before the surrogates", "\xED\x9F\xBF", true, Units({0xD7FF})},
      {"cut short", "ab\xE2\x82", false, L""},
      {"cut short at the end of the view", std::string("\xC3\xA9", 1), false, L""},
      {"continuation without a lead", "\x80", false, L""},
      {"lead without a continuation", "\xC3(", false, L""},
      {"overlong two bytes", "\xC0\xAE", false, L""},
      {"overlong three bytes", "\xE0\x80\xAE", false, L""},
      {"overlong four bytes", "\xF0\x80\x80\xAE", false, L""},
      {"surrogate", "\xED\xA0\x80", false, L""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, L""},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false, L""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts out non-empty so that a reading which appends, or leaves its output alone, fails even
    // on the empty row. After a refusal the content is not compared.
    std::wstring text = L"stale";
    EXPECT_EQ(Unicode::Utf16FromUtf8(r.utf8, text), r.read);
    if (r.read) {
      EXPECT_EQ(text, r.text);
    }
  }
}

// One unpaired unit costs one U+FFFD (EF BF BD) and reading goes on at the very next unit: of D83D
// D83D DE00 the first is replaced, and the second still pairs with DE00 into F0 9F 98 80. Literals
// followed by b or c are split because a hex escape would swallow those letters as digits.
TEST(Unicode, Utf16WritesAsUtf8WithUnpairedSurrogatesReplaced) {
  struct Row {
    const char* name;
    std::wstring text;
    std::string utf8;
  } rows[] = {
      {"empty", L"", ""},
      {"ASCII", L"explain --json", "explain --json"},
      {"two and three bytes", Units({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
      {"a pair is one code point", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", Units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {"high surrogate before a non-surrogate", Units({0xD83D, 'b'}),
       "\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", Units({0xDE00, 'c'}),
       "\xEF\xBF\xBD"
       "c"},
      {"two highs", Units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Unicode::Utf8FromUtf16(r.text), r.utf8);
  }
}

TEST(Unicode, WhatIsWrittenReadsBack) {
  // The values sit on the edges of the encoded lengths: 0x7F takes one byte, 0x80 and 0x7FF two,
  // 0x800 three. The surrogates form the pairs for U+10000 and U+10FFFF; a lone one would come
  // back as 0xFFFD and break the equality.
  const std::wstring text = Units({'v', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF});
  std::wstring read;
  ASSERT_TRUE(Unicode::Utf16FromUtf8(Unicode::Utf8FromUtf16(text), read));
  EXPECT_EQ(read, text);
}

}  // namespace
