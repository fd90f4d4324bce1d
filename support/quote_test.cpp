#include "support/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(Quote, EscapesWhatWouldNotPrint) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      // Printable ASCII as it is.
      {"", R"("")"},
      {"abc XYZ 0189 ~!#$%&'()*+,-./:;<=>?@[]^_`{|}",
       R"("abc XYZ 0189 ~!#$%&'()*+,-./:;<=>?@[]^_`{|}")"},
      // The two characters that would end or break the quoting.
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {R"(\")", R"("\\\"")"},
      // Controls with a short escape, the others in hex, DEL included.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {"\x01", R"("\x01")"},
      {"\x1f\x7f", R"("\x1f\x7f")"},
      {"a\0b"sv, R"("a\x00b")"},
      // Bytes that are not UTF-8, one escape each: stray, overlong, surrogate,
      // past U+10FFFF, cut short; a valid character after them survives.
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82x", R"("\xe2\x82x")"},
      {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
      // Printable multibyte characters as they are.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      // Code points that do not print: separators, C1 controls, format
      // characters, the byte-order mark, non-characters.
      {"a\xe2\x80\xa8z", R"("a\u2028z")"},
      {"\xe2\x80\xa9", R"("\u2029")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xae", R"("\u202e")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Format characters, spaces other than the ASCII one, private use, unassigned.
      {"\xd8\x9c", R"("\u061c")"},
      {"\xd8\x80", R"("\u0600")"},
      {"\xe1\xa0\x8e", R"("\u180e")"},
      {"\xef\xbf\xb9", R"("\ufff9")"},
      {"\xf0\x91\x82\xbd", R"("\U000110bd")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xe1\x9a\x80", R"("\u1680")"},
      {"\xe2\x80\x80", R"("\u2000")"},
      {"\xe2\x80\xaf", R"("\u202f")"},
      {"\xe2\x81\x9f", R"("\u205f")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},
      {"\xcd\xb8", R"("\u0378")"},
      // Marks, symbols and letters beyond the first plane print.
      {"e\xcc\x81", "\"e\xcc\x81\""},
      {"\xf0\x90\x8c\xb0", "\"\xf0\x90\x8c\xb0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.In), c.Want) << "input bytes: " << testing::PrintToString(std::string(c.In));
  }
}

}  // namespace
}  // namespace support
