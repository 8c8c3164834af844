#pragma once

namespace platform {

// The files SignalHandling::RemoveOnAbruptEnd was told of and not yet told to forget, removed
// from a signal handler (or the console's control handler) on the way out: lock-free atomics and
// one system call a file. signals_files.cpp; both systems' signal handling use it.
void RemoveFilesBeingWritten();

}  // namespace platform
