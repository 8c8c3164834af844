#pragma once

#include <array>
#include <string_view>

namespace music {

// The show's melodies, in the melody-source language of the voice expansion. Blanks carry no
// meaning. Songs 1 and 2 join their two halves with nothing between them.
inline constexpr std::string_view kSong1FirstHalf =
    "c4f4g4a12g12f12g2. a12g12f12g4 a12g12f12g4 f12e12d12e1";
inline constexpr std::string_view kSong1SecondHalf =
    "c4f4g4a12g12f12g2. a12g12f12g4 a12g12f12g4 f12e12d12c1";
inline constexpr std::string_view kSong2FirstHalf =
    "d4g4a4b12a12g12a2. b12a12g12a4 b12a12g12a4 g12f+12e12f+1";
inline constexpr std::string_view kSong2SecondHalf =
    "d4g4a4b12a12g12a2. b12a12g12a4 b12a12g12a4 g12f+12e12d1";
inline constexpr std::string_view kSong3 =
    "g2.a+4a3.a+3.mn g2. ml g6a+12 > d2 < a+2 mn g+1 ml g+2 f2";
inline constexpr std::string_view kSong4Melody =
    "d4f4a4 > d8e16f16g16f16e16d16c+4 a8d16f16a16f16d8 a+4 g8c16e16g16e16c8 a4 f8 < a+16 > "
    "d16f16d16 < a+8 > g4 e8 < a16 > c+16e16c+16 < a8 > f4 e16f16e16d16c+8f8 e16f16e16d16 <a8> "
    "d8 c+16d16e16d16d4<";
inline constexpr std::string_view kSong4Drone = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4";

inline constexpr int kSongCount = 4;

}  // namespace music
