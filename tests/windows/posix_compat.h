#pragma once

// Windows only: the few POSIX calls the shared tests make, on the C runtime's equivalents.
#ifdef _WIN32

#include <process.h>
#include <stdlib.h>

// The runtime's _putenv_s changes the process's environment too, which SDL reads.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

#endif
