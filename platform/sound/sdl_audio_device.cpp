#include "platform/sound/sdl_audio_device.h"

#include <SDL.h>

#include <cstdlib>
#include <span>
#include <string>

namespace platform::sound {
namespace {

void Callback(void* user, Uint8* stream, int length_bytes) {
  auto& renderer = *static_cast<LiveRenderer*>(user);
  // SDL hands over a buffer in the format it was opened with: 32-bit floats.
  const auto frames = static_cast<std::size_t>(length_bytes) / sizeof(float);
  renderer.Render(std::span<float>(reinterpret_cast<float*>(stream), frames));
}

// The device's thread is not one of SDL's, which free what SDL keeps for them (the text of the
// last error) when they end: a device that will not be used again gives it back itself.
Error FailedOpen() {
  Error why{SDL_GetError()};
  SDL_TLSCleanup();
  return why;
}

}  // namespace

SdlAudioDevice::SdlAudioDevice() {
  // Left to itself, SDL's audio installs SIGINT and SIGTERM handlers that only post a quit
  // event; once the program put its own handlers back at the end, Ctrl-C did nothing.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Mixers list the stream by these: left alone, PulseAudio shows the binary's name and
  // PipeWire "SDL Application" / "Audio Stream". The role lets a desktop treat it as music.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "textshow");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "textshow");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
  // SDL 2.26 gives the role to PipeWire only; PulseAudio's client library takes it from here
  // (a user's own setting stands). Set before any thread of ours reads the environment.
#ifndef _WIN32
  setenv("PULSE_PROP", "media.role=music", 0);
#endif
}

Result<> SdlAudioDevice::Open(LiveRenderer& renderer) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return FailedOpen();
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = kBufferFrames;
  wanted.callback = Callback;
  wanted.userdata = &renderer;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (id == 0) {
    Error why = FailedOpen();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_TLSCleanup();
    return why;
  }
  device_id_ = id;
  return {};
}

void SdlAudioDevice::Start() {
  SDL_PauseAudioDevice(device_id_, 0);
}

bool SdlAudioDevice::Alive() {
  // SDL marks a device whose server or card went away as stopped, and goes on calling the
  // callback in time so that nothing that counts on it stalls.
  return SDL_GetAudioDeviceStatus(device_id_) != SDL_AUDIO_STOPPED;
}

void SdlAudioDevice::Close() {
  if (device_id_ == 0) return;
  SDL_CloseAudioDevice(device_id_);
  device_id_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL_TLSCleanup();
}

}  // namespace platform::sound
