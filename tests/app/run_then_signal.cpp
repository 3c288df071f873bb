// velmora --demo whose run starts by itself in the browser named by the first argument
// ("Chrome" or "Firefox", headless), for the tests that end the program with a signal while
// that run waits for the SMS code. It says "waiting for the code" on its output once it does.
#include <QApplication>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <iostream>
#include <memory>
#include <string>

#include "app/browser_closer.h"
#include "app/demo_session.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/termination.h"
#include "tests/support/chrome_for_tests.h"

int main(int argc, char** argv) {
  const QString browser = QString::fromUtf8(argc > 1 ? argv[1] : "Chrome");
  QApplication application(argc, argv);
  velmora::app::route_termination_to(velmora::app::close_everything_and_quit);

  velmora::automation::Settings base;
  base.chrome_arguments = velmora::test::headless_chrome_arguments();
  base.firefox_headless = true;
  base.pause_scale = 0;
  velmora::app::DemoSession demo(base);
  velmora::app::AppServices services = demo.services(std::make_shared<velmora::app::QtDialogs>());
  auto closer = std::make_shared<velmora::app::BrowserCloser>();
  services.browser_closer = closer;
  auto window = std::make_unique<velmora::app::KalvorHelperApp>(std::move(services));
  window->show();
  window->browser_combo()->setCurrentText(browser);
  window->password_entry()->setText(QString::fromStdString(demo.simulator().options().password));
  std::cout << "demo folder: " << demo.environment().root().string() << std::endl;

  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!window->log()->toPlainText().contains(QStringLiteral("Αναμονή ολοκλήρωσης του SMS")))
      return;
    std::cout << "waiting for the code" << std::endl;
    watch.stop();
  });
  watch.start(50);
  QTimer::singleShot(0, window.get(), [&] { window->start_button()->click(); });
  // The program's own ending, as main() has it.
  const int code = application.exec();
  watch.stop();
  window.reset();
  return velmora::app::finish_program(code, *closer, &demo);
}
