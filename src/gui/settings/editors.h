// What the settings editors share: when the user has finished with a text field, and the
// value a number field keeps.
#pragma once

namespace wendloft::settings {

// Whether the user has just finished with a text field: submitted with Return now, or it
// had the focus before and has it no longer. Remembers the field's focus in remembered.
bool left(bool submitted, bool focused, bool& remembered);

// The places after the point that a number field's step has (1 and 10: 0; 0.5: 1; 0.25: 2).
int stepDecimals(double step);
// The value a number field keeps: rounded to its step's decimals (halves away from zero),
// then held within minimum and maximum.
double fitNumber(double value, double minimum, double maximum, double step);

}  // namespace wendloft::settings
