#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal), and the desktop
// session's end, take the path the window's close takes: every browser the program started is
// ended and its folders removed, rather than the program vanishing with a browser left open
// for any local program to drive. (Killed outright, the session watchers do the same.)

#include <functional>

namespace velmora::app {

// From here on the three signals call `on_request` (with the signal's number) on Qt's main
// loop, not in the signal handler; the desktop session's end calls it with 0. Once: later
// calls are ignored. Needs a QGuiApplication.
void route_termination_to(std::function<void(int signal)> on_request);

// What main() does on such a request: closes every window (the main window's close ends the
// browsers) and leaves the main loop with 128 + the signal's number (0 for the session's end).
void close_everything_and_quit(int signal);

}  // namespace velmora::app
