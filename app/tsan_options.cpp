// Built into the program only under ThreadSanitizer.

// PulseAudio's client library is not built with the sanitizer: its threads meet through its own
// atomics and a shared-memory ring buffer, which the sanitizer cannot see, so every connection
// to a server reads as a race inside the library (recvmsg against pa_srbchannel_read). Those
// frames alone are left out; a race with any of the program's own frames, SDL's callback into
// the renderer included, is still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon-16.1.so\n"
         "race:libpulse.so.0\n";
}

// The sanitizer sleeps a second at exit while other threads live, to catch their races at the
// end; a sound thread left behind with a frozen server lives on by design, and the tests check
// that the program then exits at once.
extern "C" const char* __tsan_default_options() {
  return "atexit_sleep_ms=0";
}
