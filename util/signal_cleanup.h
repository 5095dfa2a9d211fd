// Files that must not outlive an interrupted run. SIGINT, SIGTERM and
// SIGHUP would end the process before any destructor runs, leaving
// temporary and half-written files behind; the handlers installed here
// remove every registered path first and then end the process with the
// same signal, so that the caller sees the usual status 128 + n.
//
// The registry is the process's: a run adds the paths it makes and takes
// them out again once they are removed or kept. The handlers only read it,
// and every change runs with those signals blocked, so a handler never sees
// a change half made.
#pragma once

#include <string>
#include <vector>

namespace lodex {

// Installs the handlers, except for a signal the process was told to ignore
// (nohup). Called once by the program, not by each link.
void install_signal_cleanup();

// path is removed if one of the signals arrives while it is registered.
void signal_cleanup_add(const std::string& path);
// Takes one registration of path out again.
void signal_cleanup_remove(const std::string& path);

// The same for many paths at once, with the signals blocked once: a run
// that makes thousands of files registers them all in one go.
void signal_cleanup_add(const std::vector<std::string>& paths);
void signal_cleanup_remove(const std::vector<std::string>& paths);

}  // namespace lodex
