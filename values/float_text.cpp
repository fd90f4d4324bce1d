/*
 * Appends a float or double to the caller's string as text, keeping what is already there. Both
 * public functions share one template, which settles NaN and infinities first, then takes digits
 * and exponent from std::to_chars and places the decimal point itself.
 */
#include "values/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace values {
namespace {

// The width must stay the caller's: 0.1f gives 0.1, but widened to double it would give
// 0.10000000149011612.
template <class Float>
void appendFloatingText(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Inf" : "+Inf";
    return;
  }
  // Scientific shortest gives the fewest significant digits that read back
  // at this width; they are then laid out plainly unless the exponent is far.
  char sci[64];
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const std::string_view text(sci, static_cast<size_t>(end - sci));
  const size_t e = text.find('e');
  int exponent = 0;
  // std::from_chars rejects a leading plus, so it is skipped; a minus is kept.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 6) {
    out += text;
    return;
  }

  std::string_view mantissa = text.substr(0, e);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digits[32];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  const std::string_view all(digits, n);

  char buf[64];
  char* p = buf;
  if (negative) *p++ = '-';
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    // 1.5e-04 gets three zeros here, then its digits: 0.00015.
    for (int i = -1; i > exponent; --i) *p++ = '0';
    p = std::copy(all.begin(), all.end(), p);
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    // Zeros fill places beyond the digits: 1.5e+03 has n = 2 and whole = 4, giving 1500.
    for (size_t i = 0; i < whole; ++i) *p++ = i < n ? all[i] : '0';
    if (n > whole) {
      *p++ = '.';
      p = std::copy(all.begin() + static_cast<std::ptrdiff_t>(whole), all.end(), p);
    }
  }
  out.append(buf, p);
}

}  // namespace

void appendDoubleText(std::string& out, double value) { appendFloatingText(out, value); }
void appendFloatText(std::string& out, float value) { appendFloatingText(out, value); }

}  // namespace values
