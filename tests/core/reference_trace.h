#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace core_test {

// Figures of the simulated show's trace from an independent implementation of the same rules:
// for each screen line, the number of lines through it, the draws it reports and the SHA-256 of
// exactly those lines, each with its line feed.
struct TraceCheckpoint {
  std::string_view label;
  std::size_t lines = 0;
  uint64_t draws = 0;
  std::string_view sha256;
};

inline constexpr std::array<TraceCheckpoint, 8> kTraceCheckpoints = {{
    {"act1-scene", 9'474, 20'145,
     "bad915fbe67c804c14f7ab2573d56f0d68c9cde07eb2f017588e7dd29c62f2cc"},
    {"act1-fade", 9'475, 20'145,
     "eb0671d4406b4ddf6a5798e41849002be8014c9820d0b932fd47924825ac127e"},
    {"act2-scene", 18'948, 26'356'375,
     "bdb2cb85ff3944730c4cdcdb46f3cb12b190b1d6cef2f7267cd2f31dbd60376f"},
    {"act2-fade", 18'949, 26'356'375,
     "620d0d72fd9e9613049727da386169bd6fcf5cbaccb229c7e621a12873e46cae"},
    {"act3-scene", 25'530, 26'360'998,
     "50620e2dacd493dbda07d95f2e1c9501b4af7d5b53845058837ac81fc0f3d7fc"},
    {"act3-fade", 25'531, 26'360'998,
     "907d7600974ec70b062f4374ed4a777da158ed765ee8d3e1723ed86bff70507b"},
    {"act4-scene", 40'952, 26'388'998,
     "5aa63ffe77247f1d5ff0f43bb08c4fde72841883ae0b7d1e33b039e6a7deb898"},
    {"act4-fade", 40'953, 26'388'998,
     "4898dc7e60435c13112b924c2c0c4f1b6017961bef07480b414a891ceabafeeb"},
}};

inline constexpr std::size_t kTraceLines = 40'954;
inline constexpr std::string_view kTraceSha256 =
    "e954dc4cb588c3f9db3716a19489417515dc355a858134690ab7a5d99884573a";

}  // namespace core_test
