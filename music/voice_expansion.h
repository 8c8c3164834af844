#pragma once

#include <string>

namespace music {

// Removes every blank from `s`, in place, and returns the text that remains. Tabs and other
// characters stay.
std::string StripBlanks(std::string& s);

// Longest slice string a song may have: its slots are counted by a 16-bit position.
inline constexpr std::size_t kMaxSlots = 32'767;

// Turns two melody sources into two slice strings of equal length, one character a 1/64 slot:
// a note letter (upper case for a sharp), a blank for silence, "<" or ">" for an octave change
// and "-" to hold a voice while the other changes octave. Appends to the slice strings and
// leaves both sources without blanks. Faulty sources end the program: "Division by zero" for a
// length that reads 0, "Illegal function call" for a negative one, a leading flat or a
// misplaced octave alignment, "Overflow" for more than kMaxSlots slots.
void ExpandVoices(std::string& voice1Source, std::string& voice2Source, std::string& voice1Slices,
                  std::string& voice2Slices);

}  // namespace music
