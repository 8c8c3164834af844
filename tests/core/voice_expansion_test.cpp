#include "music/voice_expansion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/fatal_error.h"

namespace {

struct Slices {
  std::string voice1;
  std::string voice2;
};

Slices Expand(std::string source1, std::string source2) {
  Slices out;
  music::ExpandVoices(source1, source2, out.voice1, out.voice2);
  return out;
}

std::string Times(char c, std::size_t n) {
  return std::string(n, c);
}
std::string Blanks(std::size_t n) {
  return Times(' ', n);
}

TEST(StripBlanks, RemovesEveryBlankInPlaceAndKeepsOtherWhitespace) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  const std::vector<Case> cases = {
      {"", ""},        {"   ", ""},           {"a b", "ab"},       {"a  b", "ab"},
      {"a   b", "ab"}, {" a  b   c ", "abc"}, {"\ta \n", "\ta\n"}, {"c4 f4  g4", "c4f4g4"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    const std::string result = music::StripBlanks(text);
    EXPECT_EQ(result, c.stripped) << "'" << c.text << "'";
    EXPECT_EQ(text, c.stripped) << "the variable itself, '" << c.text << "'";
  }
}

TEST(ExpandVoices, WorkedExamples) {
  const Slices one = Expand("c4f4", "");
  EXPECT_EQ(one.voice1, Times('c', 15) + " " + Times('f', 15) + " ");
  EXPECT_EQ(one.voice2, Blanks(32));

  // Both voices change octave at slot 17: voice 2 holds at 17 while voice 1 changes, then
  // voice 1 holds at 18 while voice 2 changes.
  const Slices both = Expand("c4>c4", "c4>c4");
  const std::string notes = Times('c', 15) + " ";
  EXPECT_EQ(both.voice1, notes + ">-" + notes);
  EXPECT_EQ(both.voice2, notes + "->" + notes);
  EXPECT_EQ(both.voice1.size(), 34u);
  EXPECT_EQ(both.voice1[16], '>');
  EXPECT_EQ(both.voice2[16], '-');
  EXPECT_EQ(both.voice1[17], '-');
  EXPECT_EQ(both.voice2[17], '>');

  const Slices empty = Expand("", "");
  EXPECT_EQ(empty.voice1, "");
  EXPECT_EQ(empty.voice2, "");
}

// One element in voice 1, nothing in voice 2: the slots it appends.
struct ElementCase {
  std::string source;
  std::string slots;
};

std::vector<ElementCase> ElementCases() {
  const auto note = [](char c, std::size_t letters) { return Times(c, letters) + " "; };
  return {
      // Note table: J = 64 / n; J - 1 letters and a gap below 64, J letters and no gap from it.
      {"c1", note('c', 63)},
      {"c2", note('c', 31)},
      {"c3", note('c', 20)},
      {"c4", note('c', 15)},
      {"c5", note('c', 12)},
      {"c6", note('c', 10)},
      {"c8", note('c', 7)},
      {"c12", note('c', 4)},
      {"c16", note('c', 3)},
      {"c24", note('c', 2)},
      {"c25", note('c', 2)},
      {"c26", note('c', 1)},
      {"c42", note('c', 1)},
      {"c43", note('c', 0)},
      {"c50", " "},
      {"c63", " "},
      {"c64", "c"},
      {"c99", "c"},
      // The dot does not lengthen; "mn" and "ml" do nothing; the window is two characters.
      {"g2.", note('g', 31)},
      {"c4mnc4ml", note('c', 15) + note('c', 15)},
      {"g12f12", note('g', 4) + note('f', 4)},
      {"c123", note('c', 4)},
      // Sharps in upper case; the window is read after the "+".
      {"a+12", "AAAA "},
      {"f+4", note('F', 15)},
      // Pause rule: the nearest whole number of slots to 64 / n, no gap.
      {"p1", Blanks(64)},
      {"p3", Blanks(21)},
      {"p4", Blanks(16)},
      {"p6", Blanks(11)},
      {"p8", Blanks(8)},
      {"p12", Blanks(5)},
      {"p64", Blanks(1)},
      {"p99", Blanks(1)},
      // Flats in voice 1 are the sharp of the letter below; c, f and g keep their letter.
      {"e-4", note('D', 15)},
      {"d-4", note('C', 15)},
      {"g-4", note('G', 15)},
      {"a-4", note('G', 15)},
      {"b-4", note('A', 15)},
      {"c-4", note('C', 15)},
      {"f-4", note('F', 15)},
      // The last note of a first half reads its length across the join.
      {"e1c4", note('e', 63) + note('c', 15)},
      // Blanks carry no meaning, two adjacent ones included; other characters are passed over.
      {"c  4", note('c', 15)},
      {"c 1 6", note('c', 3)},
      {"C4x!c64", "c"},
      {"<c64>", "<c>"},
  };
}

TEST(ExpandVoices, NoteTablePauseRuleAndFlatsInVoice1) {
  for (const ElementCase& c : ElementCases()) {
    const Slices out = Expand(c.source, "");
    // An octave mark in voice 1 gets a hold opposite it in voice 2; the case "<c64>" is checked
    // by the alignment tests, here only its slots matter.
    std::string voice1 = out.voice1;
    voice1.resize(c.slots.size());
    EXPECT_EQ(voice1, c.slots) << c.source;
    if (c.source.find_first_of("<>") == std::string::npos) {
      EXPECT_EQ(out.voice1, c.slots) << c.source;
      EXPECT_EQ(out.voice2, Blanks(c.slots.size())) << c.source;
    }
  }
}

TEST(ExpandVoices, Voice2ReadsTheSameElementsButNoFlats) {
  for (const ElementCase& c : ElementCases()) {
    if (c.source.find_first_of("-<>") != std::string::npos) continue;
    const Slices out = Expand("", c.source);
    EXPECT_EQ(out.voice2, c.slots) << c.source;
    EXPECT_EQ(out.voice1, Blanks(c.slots.size())) << c.source;
  }
}

TEST(ExpandVoices, LeavesTheSourcesWithoutBlanksAndItsFlatsUnrewritten) {
  std::string source1 = "e- 4  c4";
  std::string source2 = " d4 ";
  std::string voice1;
  std::string voice2;
  music::ExpandVoices(source1, source2, voice1, voice2);
  EXPECT_EQ(source1, "e-4c4");
  EXPECT_EQ(source2, "d4");
}

TEST(ExpandVoices, ANoteAtTheEndOfTheShorterTextReadsItsWindowFromFillBlanks) {
  const std::string long_text = "c4c4c4c4";  // 64 slots
  const std::string ending = Times('d', 7) + " " + Times('c', 15) + " ";
  for (const bool shorter_is_voice1 : {true, false}) {
    const Slices out = shorter_is_voice1 ? Expand("d8c4", long_text) : Expand(long_text, "d8c4");
    const std::string& shorter = shorter_is_voice1 ? out.voice1 : out.voice2;
    const std::string& longer = shorter_is_voice1 ? out.voice2 : out.voice1;
    EXPECT_EQ(shorter, ending + Blanks(64 - ending.size()));
    EXPECT_EQ(longer, Times('c', 15) + " " + Times('c', 15) + " " + Times('c', 15) + " " +
                          Times('c', 15) + " ");
  }
}

TEST(ExpandVoices, FaultySourcesEndTheProgram) {
  struct Case {
    std::string source1;
    std::string source2;
    std::string message;
  };
  std::string whole_notes;  // 511 x 64 = 32,704 slots
  for (int i = 0; i < 511; ++i) whole_notes += "c1";
  const std::string full = whole_notes + "c2c4c8c16c32c64";            // 32,767 slots
  const std::string marked_full = ">" + whole_notes + "c2c4c8c16c32";  // 32,767 with the mark
  const std::string marked_room = ">" + whole_notes + "c2c4c8c16c64";  // 32,766 with the mark
  const std::vector<Case> cases = {
      // A length window that reads 0: at the end of the text, before a letter, or empty.
      {"c", "", machine::kDivisionByZero},
      {"cd4", "", machine::kDivisionByZero},
      {"p", "", machine::kDivisionByZero},
      {"c4", "d4e", machine::kDivisionByZero},
      {"d4c", "c4c4", machine::kDivisionByZero},
      {"c+", "", machine::kDivisionByZero},
      // A negative window: a "-" after a note letter in voice 2, which keeps its "-".
      {"", "e-4", machine::kIllegalFunctionCall},
      {"", "p-4", machine::kIllegalFunctionCall},
      // A flat of nothing: "-" first in voice 1's text once its blanks are gone.
      {"-c4", "", machine::kIllegalFunctionCall},
      {" -c4", "", machine::kIllegalFunctionCall},
      // Voice 1 is lengthened by two holds before its octave mark, which then needs a hold two
      // slots past the end of voice 2.
      {"c64>", "<<", machine::kIllegalFunctionCall},
      // More slots than a 16-bit position counts: by notes, or by a hold mark.
      {full + "c64", "", machine::kOverflow},
      {"", full + "p64", machine::kOverflow},
      {marked_full, "", machine::kOverflow},
  };
  for (const Case& c : cases) {
    try {
      Expand(c.source1, c.source2);
      ADD_FAILURE() << "no error for '" << c.source1.substr(0, 20) << "' / '"
                    << c.source2.substr(0, 20) << "'";
    } catch (const machine::FatalError& error) {
      EXPECT_EQ(error.message(), c.message)
          << "'" << c.source1.substr(0, 20) << "' / '" << c.source2.substr(0, 20) << "'";
      EXPECT_FALSE(error.where().empty());
    }
  }
  // The limit itself is allowed.
  EXPECT_EQ(Expand(full, "").voice1.size(), 32'767u);
  const Slices room = Expand(marked_room, "");
  EXPECT_EQ(room.voice1.size(), 32'767u);
  EXPECT_EQ(room.voice2.size(), 32'767u);
  EXPECT_EQ(room.voice2[0], '-');
}

// --- The alignment, against a literal rendering of its passes --------------------------------

// The source text that expands to exactly these slots.
std::string SourceFor(const std::string& slots) {
  std::string source;
  for (const char c : slots) {
    switch (c) {
      case ' ':
        source += "p64";
        break;
      case '<':
      case '>':
        source += c;
        break;
      default:
        source += static_cast<char>(c | 0x20);
        if (c < 'a') source += '+';
        source += "64";
    }
  }
  return source;
}

void FillToSameLength(std::string& a, std::string& b) {
  if (a.size() < b.size()) a.append(b.size() - a.size(), ' ');
  if (b.size() < a.size()) b.append(a.size() - b.size(), ' ');
}

// Passes from slot 1, each ending at its first insertion, until one inserts nothing. Returns
// the error message if an insertion lands more than one past the end of the other string.
std::optional<std::string> AlignByPasses(std::string& v1, std::string& v2) {
  const auto at = [](const std::string& s, std::size_t slot) -> char {
    return slot <= s.size() ? s[slot - 1] : '\0';  // a slot past the end holds nothing
  };
  const auto is_mark = [](char c) { return c == '<' || c == '>'; };
  FillToSameLength(v1, v2);
  for (bool inserted = true; inserted;) {
    inserted = false;
    const std::size_t bound = v1.size();
    for (std::size_t slot = 1; slot <= bound && !inserted; ++slot) {
      if (is_mark(at(v1, slot)) && at(v2, slot) != '-') {
        if (slot > v2.size() + 1) return machine::kIllegalFunctionCall;
        v2.insert(slot - 1, 1, '-');
        inserted = true;
      } else if (is_mark(at(v2, slot)) && at(v1, slot) != '-') {
        if (slot > v1.size() + 1) return machine::kIllegalFunctionCall;
        v1.insert(slot - 1, 1, '-');
        inserted = true;
      }
    }
  }
  FillToSameLength(v1, v2);
  return std::nullopt;
}

// A small generator of its own, so the cases are the same on every run.
class CaseGenerator {
 public:
  std::string Slots(std::size_t max_length) {
    static constexpr std::string_view kAlphabet = "cC <><>";
    std::string slots(Next() % (max_length + 1), ' ');
    for (char& c : slots) c = kAlphabet[Next() % kAlphabet.size()];
    return slots;
  }

 private:
  uint32_t Next() {
    state_ = state_ * 1'103'515'245u + 12'345u;
    return state_ >> 16;
  }
  uint32_t state_ = 20'240'601;
};

TEST(ExpandVoices, OneSweepAlignsLikePassesThatRestartFromSlot1) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"<", "<"},           {"<", ""},        {"", ">"},        {"<<>>", "c"},
      {"<c>c<", ">c<c>"},   {"<>", "><"},     {"c<", "<c"},     {"<<c", "ccc<"},
      {"c>", "<<"},         {"c>", "<"},      {"c ", "<<>"},    {"cc<<", "<<cc"},
      {"<c<c<c", "c>c>c>"}, {">>>>", "<<<<"}, {"c c c", "  <"}, {"C<C", "<C<"},
  };
  CaseGenerator generator;
  for (int i = 0; i < 2'000; ++i) pairs.emplace_back(generator.Slots(12), generator.Slots(12));

  int errors = 0;
  for (const auto& [slots1, slots2] : pairs) {
    std::string expected1 = slots1;
    std::string expected2 = slots2;
    const std::optional<std::string> expected_error = AlignByPasses(expected1, expected2);
    const std::string label = "'" + slots1 + "' / '" + slots2 + "'";
    try {
      const Slices out = Expand(SourceFor(slots1), SourceFor(slots2));
      EXPECT_FALSE(expected_error) << label << " should end the program";
      EXPECT_EQ(out.voice1, expected1) << label;
      EXPECT_EQ(out.voice2, expected2) << label;
    } catch (const machine::FatalError& error) {
      ++errors;
      EXPECT_EQ(std::optional<std::string>(error.message()), expected_error) << label;
    }
  }
  // The generated cases reach the misplaced insertion too, not only the aligned results.
  EXPECT_GT(errors, 10);
}

TEST(ExpandVoices, EveryHoldStandsOppositeAnOctaveMark) {
  CaseGenerator generator;
  for (int i = 0; i < 500; ++i) {
    const std::string slots1 = generator.Slots(16);
    const std::string slots2 = generator.Slots(16);
    Slices out;
    try {
      out = Expand(SourceFor(slots1), SourceFor(slots2));
    } catch (const machine::FatalError&) {
      continue;
    }
    ASSERT_EQ(out.voice1.size(), out.voice2.size());
    for (std::size_t d = 0; d < out.voice1.size(); ++d) {
      const char c1 = out.voice1[d];
      const char c2 = out.voice2[d];
      const auto is_mark = [](char c) { return c == '<' || c == '>'; };
      const std::string where = slots1 + " / " + slots2 + " @" + std::to_string(d);
      if (c1 == '-') {
        EXPECT_TRUE(is_mark(c2)) << where;
      }
      if (c2 == '-') {
        EXPECT_TRUE(is_mark(c1)) << where;
      }
      if (is_mark(c1)) {
        EXPECT_EQ(c2, '-') << where;
      }
    }
  }
}

}  // namespace
