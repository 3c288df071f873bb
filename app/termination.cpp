#include "app/termination.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/browser_closer.h"
#include "app/demo_session.h"
#include "app/main_window.h"
#include "webdriver/session_folder.h"

namespace velmora::app {
namespace {

#ifndef _WIN32
// The handler's end of a socket pair; the main loop reads the other.
int signal_writer = -1;

extern "C" void on_termination_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_writer, &number, 1);
  errno = saved;
}
#endif

}  // namespace

void route_termination_to(std::function<void(int)> on_request) {
  static bool routed = false;
  if (routed) return;
  routed = true;
  auto shared = std::make_shared<std::function<void(int)>>(std::move(on_request));
  auto* application = QGuiApplication::instance();
  // The session manager asks before the session ends; the program then ends on its own.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, application,
                   [shared](QSessionManager&) { (*shared)(0); });
#ifndef _WIN32
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
  signal_writer = ends[0];
  auto* notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, application);
  QObject::connect(notifier, &QSocketNotifier::activated, application, [shared, reader = ends[1]] {
    unsigned char number = 0;
    while (::read(reader, &number, 1) == 1) (*shared)(number);
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
#endif
}

void close_everything_and_quit(int signal) {
  static bool closing = false;
  if (closing) return;  // a second signal while closing changes nothing
  closing = true;
  QApplication::closeAllWindows();
  QCoreApplication::exit(signal == 0 ? 0 : 128 + signal);
}

int finish_program(int code, BrowserCloser& closer, DemoSession* demo) {
  // The window is gone: only now wait for the browsers it handed over to end.
  closer.wait();
  if (running_workers() == 0) return code;
  // Its browser is still the worker's: ended here, with its folder, before the program goes
  // (otherwise only the session's watcher would, a moment after).
  webdriver::end_every_session_folder();
  if (demo) demo->environment().remove_now();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velmora::app
