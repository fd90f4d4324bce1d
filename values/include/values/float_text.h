// The text of a float or double column, as the copy writes it.
#pragma once

#include <string>

namespace values {

// Appends the shortest decimal that reads back as `value` at its width, with
// an exponent (1e+06, 1.5e-07) when the decimal exponent is below -4 or at least 6.
void appendDoubleText(std::string& out, double value);
void appendFloatText(std::string& out, float value);

}  // namespace values
