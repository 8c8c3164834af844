#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "platform/picture/raster.h"
#include "platform/stop_signal.h"
#include "platform/window/window_display.h"
#include "platform/window/window_events.h"
#include "tests/window/x_client.h"
#include "tests/window/x_server.h"

// Leak checking in sanitizer builds: D-Bus, which SDL's video start-up opens, keeps its
// allocations until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace platform::window {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// --- What each window event asks for (no display needed) ---

SDL_Event KeyDown(SDL_Keycode key, uint8_t repeat = 0) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key;
  event.key.repeat = repeat;
  return event;
}

SDL_Event WindowEvent(uint8_t what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return event;
}

TEST(WindowEvents, KeysAndWindowChanges) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  struct Case {
    const char* name;
    SDL_Event event;
    WindowAction action;
    bool key_pressed;
    PlayerKey player = PlayerKey::None;
  };
  const std::vector<Case> cases = {
      {"q", KeyDown(SDLK_q), WindowAction::Quit, true},
      {"Escape", KeyDown(SDLK_ESCAPE), WindowAction::Quit, true},
      {"space", KeyDown(SDLK_SPACE), WindowAction::None, true, PlayerKey::Pause},
      {"r", KeyDown(SDLK_r), WindowAction::None, true, PlayerKey::Restart},
      {"Home", KeyDown(SDLK_HOME), WindowAction::None, true, PlayerKey::Restart},
      {"n", KeyDown(SDLK_n), WindowAction::None, true, PlayerKey::NextAct},
      {"Right", KeyDown(SDLK_RIGHT), WindowAction::None, true, PlayerKey::NextAct},
      {"p", KeyDown(SDLK_p), WindowAction::None, true, PlayerKey::PreviousAct},
      {"Left", KeyDown(SDLK_LEFT), WindowAction::None, true, PlayerKey::PreviousAct},
      {",", KeyDown(SDLK_COMMA), WindowAction::None, true, PlayerKey::StepBack},
      {".", KeyDown(SDLK_PERIOD), WindowAction::None, true, PlayerKey::StepForward},
      {"space held down", KeyDown(SDLK_SPACE, 1), WindowAction::None, false},
      {"x", KeyDown(SDLK_x), WindowAction::None, true},
      {"a held down", KeyDown(SDLK_a, 1), WindowAction::None, false},
      {"q held down", KeyDown(SDLK_q, 1), WindowAction::None, false},
      {"shift alone", KeyDown(SDLK_LSHIFT), WindowAction::None, false},
      {"F11", KeyDown(SDLK_F11), WindowAction::ToggleFullscreen, false},
      {"window closed", WindowEvent(SDL_WINDOWEVENT_CLOSE), WindowAction::Close, false},
      {"quit", quit, WindowAction::Close, false},
      {"exposed", WindowEvent(SDL_WINDOWEVENT_EXPOSED), WindowAction::Redraw, false},
      {"resized", WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED), WindowAction::Redraw, false},
      {"moved", WindowEvent(SDL_WINDOWEVENT_MOVED), WindowAction::None, false},
  };
  for (const Case& c : cases) {
    const WindowEventOutcome outcome = InterpretWindowEvent(c.event);
    EXPECT_EQ(outcome.action, c.action) << c.name;
    EXPECT_EQ(outcome.key_pressed, c.key_pressed) << c.name;
    EXPECT_EQ(outcome.player, c.player) << c.name;
  }
  EXPECT_EQ(kQuitKeyExitStatus, 0);
  EXPECT_EQ(kWindowClosedExitStatus, 130);
}

// --- Without a display server ---

TEST(WindowDisplay, WithoutADisplayServerOpenFailsWithTheReason) {
  // An X display nobody serves; the X11 driver is chosen so no other video driver (a console's
  // KMS) can step in.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", ":4711", 1);
  machine::TextScreen screen;
  StopSignal stop;
  WindowDisplay display(screen, stop);
  screen.SetDevice(&display);
  try {
    display.Open();
    FAIL() << "the window opened";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), "Illegal function call");
    EXPECT_EQ(error.where().rfind("OpenWindow (SDL_Init(SDL_INIT_VIDEO): ", 0), 0) << error.where();
    EXPECT_GT(error.where().size(), std::string("OpenWindow (SDL_Init(SDL_INIT_VIDEO): )").size())
        << "no reason given";
  }
  // A display that never opened refuses the text mode and waits for nothing.
  EXPECT_THROW(screen.SetTextMode(80, 50), machine::FatalError);
  EXPECT_FALSE(display.CanWaitForKey());
  display.ShowFinalFrame();
  display.WaitForKey();
  display.Restore();
  display.Restore();
  EXPECT_EQ(display.counters().frames_drawn, 0u);
  EXPECT_EQ(stop.requested(), std::nullopt);
}

// --- Under a private X server ---

using window_test::Rect;
using window_test::WindowId;
using window_test::XClient;
using window_test::XServer;

// Where the 4:3 picture lies in a window: as large as fits, centred, the rest black.
Rect PictureIn(int window_width, int window_height) {
  const double scale = std::min(window_width / 640.0, window_height / 480.0);
  Rect viewport{0, 0, static_cast<int>(640 * scale), static_cast<int>(480 * scale)};
  viewport.x = (window_width - viewport.width) / 2;
  viewport.y = (window_height - viewport.height) / 2;
  return viewport;
}

// The fixture's cells, as the window should show them.
machine::CellBytes FixtureCells() {
  machine::TextScreen screen;
  screen.SetTextMode(80, 50);
  screen.MoveCursor(24, 34);
  screen.SetColour(7, 0);
  screen.PrintText("HELLO WORLD !!!", machine::Newline::No);
  const auto put = [&screen](int row, int column, int character, int attribute) {
    screen.WriteCellByte(machine::CellOffset(row, column), character);
    screen.WriteCellByte(machine::CellOffset(row, column) + 1, attribute);
  };
  put(1, 1, 219, 0x0C);
  put(1, 80, 'A', 0x1E);
  put(50, 1, ' ', 0x20);
  put(50, 80, 'Z', 0x4F);
  put(2, 2, 'B', 0x8E);
  return screen.Cells();
}

// Each screen pixel must show one of the frame pixels it covers (a covered pixel's edge may
// fall either way when scaling by a fraction); outside the picture, black. Returns the first
// wrong pixel, if any.
std::optional<std::string> CompareWithFrame(const std::vector<uint32_t>& screen, const Rect& window,
                                            const Rect& picture, const picture::RgbImage& frame) {
  if (screen.size() != static_cast<std::size_t>(XServer::kWidthPx * XServer::kHeightPx)) {
    return "no screenshot";
  }
  if (window.x < 0 || window.y < 0 || window.width <= 0 || window.height <= 0 ||
      window.x + window.width > XServer::kWidthPx ||
      window.y + window.height > XServer::kHeightPx) {
    return "the window is not on the screen: " + std::to_string(window.width) + " x " +
           std::to_string(window.height) + " at (" + std::to_string(window.x) + ", " +
           std::to_string(window.y) + ")";
  }
  const auto frame_pixel = [&frame](int x, int y) {
    const auto at = static_cast<std::size_t>((y * 640 + x) * 3);
    return static_cast<uint32_t>(frame.pixels[at]) << 16 |
           static_cast<uint32_t>(frame.pixels[at + 1]) << 8 | frame.pixels[at + 2];
  };
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const uint32_t shown =
          screen[static_cast<std::size_t>((window.y + y) * XServer::kWidthPx + window.x + x)];
      const int px = x - picture.x, py = y - picture.y;
      bool good = false;
      if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) {
        good = shown == 0;
      } else {
        const int x0 = px * 640 / picture.width, x1 = ((px + 1) * 640 - 1) / picture.width;
        const int y0 = py * 400 / picture.height, y1 = ((py + 1) * 400 - 1) / picture.height;
        for (const int fx : {x0, x1}) {
          for (const int fy : {y0, y1}) good = good || frame_pixel(fx, fy) == shown;
        }
      }
      if (!good) {
        char text[160];
        std::snprintf(text, sizeof text, "window pixel (%d, %d) is %06X, frame pixel (%d, %d) %06X",
                      x, y, shown, px * 640 / std::max(1, picture.width),
                      py * 400 / std::max(1, picture.height),
                      px >= 0 && py >= 0 && px < picture.width && py < picture.height
                          ? frame_pixel(px * 640 / picture.width, py * 400 / picture.height)
                          : 0u);
        return text;
      }
    }
  }
  return std::nullopt;
}

class WindowUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why_not = server_.Start();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    client_ = std::make_unique<XClient>(server_.display());
    ASSERT_TRUE(client_->ok());
  }

  // Starts the fixture program on the private server; returns its window once it is shown.
  std::optional<WindowId> StartFixture(window_test::Child& fixture,
                                       std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {WINDOW_FIXTURE_PATH, "--title", kTitle});
    // The GL driver that SDL loads and unloads leaves allocations that sanitizer builds report
    // from an unknown module; memory errors are still checked.
    if (!fixture.Start(arguments, {"DISPLAY=" + server_.display(), "SDL_VIDEODRIVER=x11",
                                   "ASAN_OPTIONS=detect_leaks=0"})) {
      return std::nullopt;
    }
    const std::optional<std::string> line = fixture.ReadLine(seconds(20));
    EXPECT_EQ(line, "shown");
    if (line != "shown") return std::nullopt;
    return client_->AwaitWindow(kTitle);
  }

  // Which of `frames` the window shows now, or why none.
  std::pair<std::optional<std::size_t>, std::string> ShownFrame(
      WindowId window, const std::vector<picture::RgbImage>& frames) {
    const Rect geometry = client_->Geometry(window);
    const std::vector<uint32_t> screen = client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx);
    std::string why;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::optional<std::string> wrong =
          CompareWithFrame(screen, geometry, PictureIn(geometry.width, geometry.height), frames[i]);
      if (!wrong) return {i, ""};
      why += (why.empty() ? "" : "; ") + *wrong;
    }
    return {std::nullopt, why};
  }

  // Waits until the window shows the fixture, in either blink phase (the X server may lag a
  // present by a moment).
  void ExpectWindowShowsFixture(WindowId window) {
    const std::vector<picture::RgbImage> frames = {
        picture::RasterizeImage(FixtureCells(), BlinkPhase::Shown),
        picture::RasterizeImage(FixtureCells(), BlinkPhase::Hidden)};
    std::pair<std::optional<std::size_t>, std::string> shown;
    for (int attempt = 0; attempt < 40 && !shown.first; ++attempt) {
      if (attempt > 0) usleep(50000);
      shown = ShownFrame(window, frames);
    }
    EXPECT_TRUE(shown.first) << shown.second;
  }

  static constexpr const char* kTitle = "window fixture";
  XServer server_;
  std::unique_ptr<XClient> client_;
};

TEST_F(WindowUnderX, ShowsTheRasterizedCellsAt4To3ScaledAndLetterboxed) {
  struct Case {
    int width_px, height_px;
  };
  // Exactly 4:3, wider (bars left and right) and taller (bars above and below).
  for (const Case& c : {Case{640, 480}, Case{1000, 600}, Case{800, 720}}) {
    SCOPED_TRACE(testing::Message() << c.width_px << " x " << c.height_px);
    window_test::Child fixture;
    const std::optional<WindowId> window = StartFixture(
        fixture, {"--size", std::to_string(c.width_px) + "x" + std::to_string(c.height_px)});
    ASSERT_TRUE(window);
    const Rect geometry = client_->Geometry(*window);
    EXPECT_EQ(geometry.width, c.width_px);
    EXPECT_EQ(geometry.height, c.height_px);
    ExpectWindowShowsFixture(*window);
    fixture.CloseInput();
    const std::optional<std::string> last = fixture.ReadLine(seconds(10));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rfind("quit ", 0), 0u) << *last;
    EXPECT_EQ(fixture.Wait(seconds(10)), 0);
  }
}

TEST_F(WindowUnderX, F11AsksForFullScreenAndBackAndTheScreenIsFilled) {
  window_test::Child fixture;
  const std::optional<WindowId> window = StartFixture(fixture, {"--size", "640x480"});
  ASSERT_TRUE(window);
  // This server has no window manager: the test stands in for one.
  client_->WatchRoot();
  client_->PressKey(*window, "F11");
  constexpr long kAdd = 1, kRemove = 0;
  ASSERT_EQ(client_->AwaitFullscreenRequest(*window), kAdd);
  client_->MoveResize(*window, {0, 0, XServer::kWidthPx, XServer::kHeightPx});
  ExpectWindowShowsFixture(*window);
  client_->PressKey(*window, "F11");
  EXPECT_EQ(client_->AwaitFullscreenRequest(*window), kRemove);
}

TEST_F(WindowUnderX, BlinkingCellsBlinkWhileNothingElseChanges) {
  window_test::Child fixture;
  const std::optional<WindowId> window = StartFixture(fixture, {"--size", "640x480"});
  ASSERT_TRUE(window);
  const std::vector<picture::RgbImage> frames = {
      picture::RasterizeImage(FixtureCells(), BlinkPhase::Shown),
      picture::RasterizeImage(FixtureCells(), BlinkPhase::Hidden)};
  // Each phase lasts a quarter of a second; looking every 25 ms for two seconds sees both.
  std::array<bool, 2> seen = {false, false};
  std::string why;
  for (int attempt = 0; attempt < 80 && !(seen[0] && seen[1]); ++attempt) {
    const auto [frame, wrong] = ShownFrame(*window, frames);
    if (frame) seen[*frame] = true;
    if (!frame) why = wrong;
    usleep(25000);
  }
  EXPECT_TRUE(seen[0]) << "never showed the blinking character; " << why;
  EXPECT_TRUE(seen[1]) << "never hid the blinking character; " << why;
}

// The calm rule and the count of large transitions are the frame presenter's
// (frame_presenter_test.cpp): here the window's frames go through it. On a clock that never
// moves, calm lets the first flash of the whole screen through and holds every one after it.
TEST_F(WindowUnderX, FramesGoThroughTheCalmRuleOnTheWindowsClock) {
  for (const bool calm : {true, false}) {
    SCOPED_TRACE(calm ? "calm" : "not calm");
    window_test::Child fixture;
    std::vector<std::string> arguments = {"--size", "640x480", "--animate", "whole",
                                          "--frozen-clock"};
    if (calm) arguments.push_back("--calm");
    ASSERT_TRUE(StartFixture(fixture, arguments));
    usleep(500'000);  // a dozen flashes
    fixture.CloseInput();
    const std::optional<std::string> last = fixture.ReadLine(seconds(10));
    ASSERT_TRUE(last);
    unsigned long drawn = 0, skipped = 0, large = 0;
    ASSERT_EQ(std::sscanf(last->c_str(), "quit %lu drawn %lu skipped %lu large", &drawn, &skipped,
                          &large),
              3)
        << *last;
    if (calm) {
      EXPECT_EQ(large, 1u) << *last;
    } else {
      EXPECT_GE(large, 5u) << "a flash every 40 ms: " << *last;
    }
    EXPECT_EQ(fixture.Wait(seconds(10)), 0);
  }
}

TEST_F(WindowUnderX, KeysAndClosingTheWindowRaiseTheStop) {
  struct Case {
    const char* name;
    const char* key;  // nullptr: close the window instead
    int exit_status;
  };
  for (const Case& c :
       {Case{"q", "q", 0}, Case{"Escape", "Escape", 0}, Case{"close", nullptr, 130}}) {
    SCOPED_TRACE(c.name);
    window_test::Child fixture;
    const std::optional<WindowId> window = StartFixture(fixture, {"--size", "640x480"});
    ASSERT_TRUE(window);
    client_->PressKey(*window, "space");  // any other key goes on
    if (c.key != nullptr) {
      client_->PressKey(*window, c.key);
    } else {
      client_->AskToClose(*window);
    }
    EXPECT_EQ(fixture.ReadLine(seconds(10)), "stop " + std::to_string(c.exit_status));
    EXPECT_EQ(fixture.Wait(seconds(10)), c.exit_status);
  }
}

TEST_F(WindowUnderX, WaitForKeyEndsAtAKeyOrTheWindowClosing) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "key");
    window_test::Child fixture;
    const std::optional<WindowId> window =
        StartFixture(fixture, {"--size", "640x480", "--wait-key"});
    ASSERT_TRUE(window);
    client_->PressKey(*window, "Shift_L");  // a modifier alone is not a key
    usleep(100000);
    EXPECT_EQ(fixture.Wait(milliseconds(0)), std::nullopt) << "returned at a modifier";
    if (close) {
      client_->AskToClose(*window);
    } else {
      client_->PressKey(*window, "space");
    }
    EXPECT_EQ(fixture.ReadLine(seconds(10)), "key");
    EXPECT_EQ(fixture.Wait(seconds(10)), 0);
  }
}

}  // namespace
// The program itself: `show --window` shows the first greeting where the first act puts it,
// during the silent wait before the song starts.
TEST_F(WindowUnderX, TheProgramShowsTheFirstGreetingInItsWindow) {
  window_test::Child program;
  ASSERT_TRUE(program.Start(
      {SHOW_PROGRAM_PATH, "--window", "--mute", "--test-last-act", "1"},
      {"DISPLAY=" + server_.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}));
  machine::TextScreen expected;
  expected.SetTextMode(80, 50);
  expected.MoveCursor(24, 34);
  expected.PrintText("HELLO WORLD !!!", machine::Newline::No);
  const std::vector<picture::RgbImage> frames = {
      picture::RasterizeImage(expected.Cells(), BlinkPhase::Shown)};
  // SDL may replace its window while it sets up the renderer, so look the window up afresh.
  std::optional<WindowId> window;
  std::pair<std::optional<std::size_t>, std::string> shown;
  for (int attempt = 0; attempt < 60 && !shown.first; ++attempt) {
    if (attempt > 0) usleep(50000);
    window = client_->AwaitWindow("textshow");
    ASSERT_TRUE(window);
    shown = ShownFrame(*window, frames);
  }
  EXPECT_TRUE(shown.first) << shown.second;
  client_->PressKey(*window, "q");
}

// Space pauses the program's show in its window: the title says so and the picture stands;
// space again goes on under the program's own title.
TEST_F(WindowUnderX, SpacePausesTheProgramAndTheTitleSaysSo) {
  window_test::Child program;
  ASSERT_TRUE(program.Start(
      {SHOW_PROGRAM_PATH, "--window", "--mute", "--act", "3", "--test-last-act", "3"},
      {"DISPLAY=" + server_.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}));
  std::optional<WindowId> window = client_->AwaitWindow("textshow");
  ASSERT_TRUE(window);
  // Once the jump to act 3 is made, the cycling blocks change the picture.
  std::vector<uint32_t> before = client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx);
  bool moving = false;
  for (int attempt = 0; attempt < 100 && !moving; ++attempt) {
    usleep(100'000);
    const std::vector<uint32_t> now = client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx);
    moving = now != before;
    before = now;
  }
  ASSERT_TRUE(moving) << "act 3 never showed";
  window = client_->AwaitWindow("textshow");
  ASSERT_TRUE(window);
  client_->PressKey(*window, "space");
  window = client_->AwaitWindow("textshow \u2014 paused");
  ASSERT_TRUE(window) << "no window says it is paused";
  usleep(200'000);
  const std::vector<uint32_t> first = client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx);
  usleep(1'000'000);
  const std::vector<uint32_t> second = client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second) << "the picture moved while paused";
  client_->PressKey(*window, "space");
  window = client_->AwaitWindow("textshow");
  ASSERT_TRUE(window) << "the title does not say textshow again";
  usleep(1'000'000);
  EXPECT_FALSE(second == client_->GrabScreen(XServer::kWidthPx, XServer::kHeightPx))
      << "the picture stands after going on";
  client_->PressKey(*window, "q");
  EXPECT_EQ(program.Wait(seconds(10)), 0);
}

}  // namespace platform::window
