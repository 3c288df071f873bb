// The program's entry point: the window on Qt's main loop. With --demo the service simulator
// runs inside the program on free loopback ports and every run goes to it.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_settings.h"
#include "app/automation_run.h"
#include "app/demo_session.h"
#include "app/dialogs.h"
#include "app/greek_qt_texts.h"
#include "app/main_window.h"
#include "app/termination.h"
#include "automation/settings.h"
#include "credentials/credential_store.h"
#include "credentials/secure_memory.h"
#include "simulator/simulator.h"

namespace {

constexpr const char* USAGE =
    "Χρήση: velmora [--demo] [--screenshot ΑΡΧΕΙΟ.png] [--version] [--help]\n"
    "  --demo                 εκτέλεση με τον ενσωματωμένο προσομοιωτή των υπηρεσιών\n"
    "  --screenshot ΑΡΧΕΙΟ    αποθήκευση εικόνας του παραθύρου και έξοδος\n"
    "  --version              εμφάνιση της έκδοσης και έξοδος\n"
    "  --help                 εμφάνιση αυτής της βοήθειας και έξοδος\n";

struct Options {
  bool demo = false;
  bool version = false;
  bool help = false;
  std::optional<QString> screenshot;
};

// Read from argv before Qt starts, so that --help and --version need no display. Arguments
// are UTF-8 on the platforms the program builds for as a window application.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--demo") {
      options.demo = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--screenshot" && i + 1 < argc) {
      options.screenshot = QString::fromLocal8Bit(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Waits for the window to be drawn, saves what the screen shows of it, and closes it.
void take_screenshot(velmora::app::KalvorHelperApp& window, const QString& file) {
  QTimer::singleShot(1500, &window, [&window, file] {
    QPixmap shot;
    if (QScreen* screen = window.screen()) shot = screen->grabWindow(window.winId());
    if (shot.isNull()) shot = window.grab();
    if (shot.save(file, "PNG")) {
      std::cout << "Screenshot: " << file.toStdString() << std::endl;
    } else {
      std::cerr << "Screenshot failed: " << file.toStdString() << std::endl;
    }
    window.close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The window holds the Taxisnet password: no core file, no reading of its memory by others.
  velmora::credentials::keep_secrets_out_of_core_dumps();
  // Answered before Qt starts: no display is needed to ask for help or the version.
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }
  if (options->help) {
    std::cout << USAGE;
    return 0;
  }
  if (options->version) {
    std::cout << velmora::app::PRODUCT_NAME << ' ' << velmora::app::APP_VERSION << std::endl;
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmora"));
  QApplication::setApplicationVersion(QString::fromUtf8(velmora::app::APP_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("gr.velmora.Velmora"));
  velmora::app::install_greek_qt_texts(application);
  // From here a signal is handled on the main loop, which the window's close path needs.
  velmora::app::route_termination_to(velmora::app::close_everything_and_quit);

  std::unique_ptr<velmora::app::DemoSession> demo;
  velmora::app::AppServices services;
  if (options->demo) {
    try {
      demo = std::make_unique<velmora::app::DemoSession>();
    } catch (const std::exception& error) {
      std::cerr << "Η επίδειξη δεν μπόρεσε να ξεκινήσει: " << error.what() << std::endl;
      return 1;
    }
    const velmora::simulator::Simulator& simulator = demo->simulator();
    std::cout << "Velmora demo: προσομοιωτής των υπηρεσιών σε 127.0.0.1\n"
              << "  certification service: " << simulator.certification_origin() << "\n"
              << "  Taxisnet:              " << simulator.taxisnet_origin() << "\n"
              << "  driving-school service: " << simulator.school_origin() << "\n"
              << "  φάκελος της επίδειξης:  " << demo->environment().root().string() << std::endl;
    services = demo->services(std::make_shared<velmora::app::QtDialogs>());
  } else {
    velmora::automation::Settings settings;
    services.dialogs = std::make_shared<velmora::app::QtDialogs>();
    services.store = &velmora::credentials::default_credential_store();
    // A short bound: with no keyring at all the answer comes in milliseconds; a stuck one must
    // not hold the window back for long.
    services.keyring_available =
        velmora::credentials::platform_protection_available({std::chrono::milliseconds(2000)});
    services.download_directory = settings.download_directory;
    services.automation_factory = velmora::app::kalvor_automation_factory(settings);
    services.queue_factory = velmora::app::declaration_queue_factory(settings);
    services.journal_path = velmora::journal::default_journal_path();
    services.settings_path = services.journal_path.parent_path() / velmora::app::SETTINGS_FILE_NAME;
  }

  auto browser_closer = std::make_shared<velmora::app::BrowserCloser>();
  services.browser_closer = browser_closer;
  auto window = std::make_unique<velmora::app::KalvorHelperApp>(std::move(services));
  window->show();
  if (options->screenshot) take_screenshot(*window, *options->screenshot);

  const int code = application.exec();
  window.reset();
  return velmora::app::finish_program(code, *browser_closer, demo.get());
}
