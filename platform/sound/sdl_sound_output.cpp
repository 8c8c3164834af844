#include "platform/sound/sdl_sound_output.h"

#include <SDL.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "platform/quiet_stderr.h"

namespace platform::sound {
namespace {

void Callback(void* user, Uint8* stream, int length_bytes) {
  auto& renderer = *static_cast<LiveRenderer*>(user);
  // SDL hands over a buffer in the format it was opened with: 32-bit floats.
  const auto frames = static_cast<std::size_t>(length_bytes) / sizeof(float);
  renderer.Render(std::span<float>(reinterpret_cast<float*>(stream), frames));
}

}  // namespace

Result<> SdlSoundOutput::Open() {
  if (is_open()) return {};
  // ALSA prints a dozen lines of its own when there is no card; SDL's reason is enough.
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return Error{std::string("no sound device: ") + SDL_GetError()};
  }
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = kBufferFrames;
  wanted.callback = Callback;
  wanted.userdata = &renderer_;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (id == 0) {
    Error why{std::string("no sound device: ") + SDL_GetError()};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return why;
  }
  device_id_ = id;
  SDL_PauseAudioDevice(id, 0);
  return {};
}

void SdlSoundOutput::Stop() {
  if (!is_open()) return;
  renderer_.RequestStop();
  // The fade is in the next buffer the device pulls; give it two buffers' time to be pulled and
  // one more to be played before the device goes.
  constexpr auto kBuffer = std::chrono::microseconds(1'000'000LL * kBufferFrames / kSampleRateHz);
  const auto deadline = std::chrono::steady_clock::now() + 6 * kBuffer;
  while (!renderer_.faded_out() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (renderer_.faded_out()) std::this_thread::sleep_for(kBuffer);
  SDL_CloseAudioDevice(device_id_);
  device_id_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace platform::sound
