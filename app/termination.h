#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal), and the desktop
// session's end, take the path the window's close takes: every browser the program started is
// ended and its folders removed, rather than the program vanishing with a browser left open
// for any local program to drive. (Killed outright, the session watchers do the same.)

#include <functional>

namespace velmora::app {

class BrowserCloser;
class DemoSession;

// From here on the three signals call `on_request` (with the signal's number) on Qt's main
// loop, not in the signal handler; the desktop session's end calls it with 0. Once: later
// calls are ignored. Needs a QGuiApplication.
void route_termination_to(std::function<void(int signal)> on_request);

// What main() does on such a request: closes every window (the main window's close ends the
// browsers) and leaves the main loop with 128 + the signal's number (0 for the session's end).
void close_everything_and_quit(int signal);

// The rest of main() once its main loop has returned `code` and the window is gone: waits for
// the browsers the window handed over to `closer`. A run still working does not keep the
// program alive: its browser is ended with its session folder, the demo's folder (if any)
// removed, and the program ends at once with `code` (the run's thread may still use what
// destructors would free). Otherwise returns `code`.
int finish_program(int code, BrowserCloser& closer, DemoSession* demo);

}  // namespace velmora::app
