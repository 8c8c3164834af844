#include "music/voice_expansion.h"

#include <cmath>
#include <string_view>

#include "machine/fatal_error.h"

namespace music {
namespace {

using machine::FatalError;

bool IsNoteLetter(char c) {
  return c >= 'a' && c <= 'g';
}
bool IsOctaveMark(char c) {
  return c == '<' || c == '>';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number a length window begins with: the two characters after a note letter, its "+" or a
// "p" (fewer at the end of the text). An optional sign, digits, an optional point with digits;
// whatever follows is ignored, and a window that begins with no number reads 0.
double WindowValue(std::string_view text, std::size_t first) {
  const std::string_view window = text.substr(std::min(first, text.size()), 2);
  std::size_t i = 0;
  double sign = 1.0;
  if (i < window.size() && (window[i] == '+' || window[i] == '-')) {
    if (window[i] == '-') sign = -1.0;
    ++i;
  }
  double value = 0.0;
  for (; i < window.size() && IsDigit(window[i]); ++i) value = value * 10.0 + (window[i] - '0');
  if (i < window.size() && window[i] == '.') {
    double scale = 0.1;
    for (++i; i < window.size() && IsDigit(window[i]); ++i, scale /= 10.0) {
      value += (window[i] - '0') * scale;
    }
  }
  return sign * value;
}

// The integer nearest to a value, halves to the even one, as a count of slots.
long SlotCount(double value, std::string_view where) {
  const double count = std::nearbyint(value);
  if (count < 0.0) throw FatalError(machine::kIllegalFunctionCall, std::string(where));
  if (count > static_cast<double>(kMaxSlots))
    throw FatalError(machine::kOverflow, std::string(where));
  return static_cast<long>(count);
}

class VoiceWriter {
 public:
  VoiceWriter(std::string& slices, std::string_view voice) : slices_(slices), voice_(voice) {}

  void Append(std::size_t count, char c) {
    if (slices_.size() + count > kMaxSlots) {
      throw FatalError(machine::kOverflow, Where("more slots than a song can count"));
    }
    slices_.append(count, c);
  }
  std::string Where(std::string_view what) const {
    return "ExpandVoices, " + std::string(voice_) + ": " + std::string(what);
  }

 private:
  std::string& slices_;
  std::string_view voice_;
};

double LengthOrFail(std::string_view text, std::size_t window, const VoiceWriter& out) {
  const double n = WindowValue(text, window);
  if (n == 0.0) throw FatalError(machine::kDivisionByZero, out.Where("length reads 0"));
  return n;
}

// Appends the slots of the element that starts at text[i], if one does.
void AppendElement(std::string_view text, std::size_t i, VoiceWriter& out) {
  const char c = text[i];
  if (IsNoteLetter(c)) {
    const bool sharp = i + 1 < text.size() && text[i + 1] == '+';
    const double n = LengthOrFail(text, i + (sharp ? 2 : 1), out);
    // 64 / n in double precision, kept in single precision.
    const float j = static_cast<float>(64.0 / n);
    const char letter = sharp ? static_cast<char>(c - 'a' + 'A') : c;
    if (j > 1.0f) {
      out.Append(static_cast<std::size_t>(
                     SlotCount(static_cast<double>(j) - 1.0, out.Where("note length"))),
                 letter);
      out.Append(1, ' ');  // the note gap
    } else {
      out.Append(static_cast<std::size_t>(SlotCount(j, out.Where("note length"))), letter);
    }
  } else if (c == 'p') {
    const double n = LengthOrFail(text, i + 1, out);
    const float j = static_cast<float>(64.0 / n);
    out.Append(static_cast<std::size_t>(SlotCount(j, out.Where("pause length"))), ' ');
  } else if (IsOctaveMark(c)) {
    out.Append(1, c);
  }
}

// Voice 1 may write flats: each becomes the sharp of the letter below it ("e-" reads "d+").
void RewriteFlats(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    if (i == 0) {
      throw FatalError(machine::kIllegalFunctionCall, "ExpandVoices, voice 1: flat of nothing");
    }
    char& before = text[i - 1];
    switch (before) {
      case 'd':
        before = 'c';
        break;
      case 'e':
        before = 'd';
        break;
      case 'a':
        before = 'g';
        break;
      case 'b':
        before = 'a';
        break;
      default:
        break;
    }
    text[i] = '+';
  }
}

void FillToSameLength(std::string& a, std::string& b) {
  if (a.size() < b.size()) a.resize(b.size(), ' ');
  if (b.size() < a.size()) b.resize(a.size(), ' ');
}

// Puts a hold mark opposite every octave mark, so that the other voice stays silent for the
// slot the change takes and both voices stay in step. Hold marks go in at strictly increasing
// slots, so one sweep does what restarting from the first slot after every insertion would:
// the slots already passed cannot change. The bound is re-read because an insertion into
// voice 1 lengthens it.
void AlignOctaveMarks(std::string& v1, std::string& v2) {
  for (std::size_t d = 0; d < v1.size(); ++d) {
    const char c2 = d < v2.size() ? v2[d] : '\0';
    if (IsOctaveMark(v1[d]) && c2 != '-') {
      if (d > v2.size()) {
        throw FatalError(
            machine::kIllegalFunctionCall,
            "ExpandVoices: hold mark past the end of voice 2 at slot " + std::to_string(d + 1));
      }
      if (v2.size() + 1 > kMaxSlots) {
        throw FatalError(machine::kOverflow, "ExpandVoices: more slots than a song can count");
      }
      v2.insert(d, 1, '-');
    } else if (IsOctaveMark(c2) && v1[d] != '-') {
      if (v1.size() + 1 > kMaxSlots) {
        throw FatalError(machine::kOverflow, "ExpandVoices: more slots than a song can count");
      }
      v1.insert(d, 1, '-');
    }
  }
}

}  // namespace

std::string StripBlanks(std::string& s) {
  // Each pass looks at the positions the text had when the pass began; cutting a blank moves the
  // rest left, so the character after it is passed over until the next pass.
  for (bool removed = true; removed;) {
    removed = false;
    const std::size_t length = s.size();
    for (std::size_t i = 0; i < length && i < s.size(); ++i) {
      if (s[i] == ' ') {
        s.erase(i, 1);
        removed = true;
      }
    }
  }
  return s;
}

void ExpandVoices(std::string& voice1Source, std::string& voice2Source, std::string& voice1Slices,
                  std::string& voice2Slices) {
  std::string a = StripBlanks(voice1Source);
  std::string b = StripBlanks(voice2Source);
  RewriteFlats(a);
  FillToSameLength(a, b);

  VoiceWriter voice1(voice1Slices, "voice 1");
  VoiceWriter voice2(voice2Slices, "voice 2");
  const std::size_t length = a.size();
  for (std::size_t i = 0; i < length; ++i) {
    AppendElement(a, i, voice1);
    AppendElement(b, i, voice2);
  }
  FillToSameLength(voice1Slices, voice2Slices);
  AlignOctaveMarks(voice1Slices, voice2Slices);
  FillToSameLength(voice1Slices, voice2Slices);
}

}  // namespace music
