// The program's entry point: the window on Qt's main loop. With --demo the service simulator
// runs inside the program on free loopback ports and every run goes to it.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "app/automation_run.h"
#include "app/demo.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "automation/settings.h"
#include "credentials/credential_store.h"
#include "simulator/simulator.h"

namespace {

constexpr const char* USAGE =
    "Χρήση: velmora [--demo] [--screenshot ΑΡΧΕΙΟ.png] [--version]\n"
    "  --demo                 εκτέλεση με τον ενσωματωμένο προσομοιωτή των υπηρεσιών\n"
    "  --screenshot ΑΡΧΕΙΟ    αποθήκευση εικόνας του παραθύρου και έξοδος\n"
    "  --version              εμφάνιση της έκδοσης και έξοδος\n";

struct Options {
  bool demo = false;
  bool version = false;
  std::optional<QString> screenshot;
};

std::optional<Options> parse_options(const QStringList& arguments) {
  Options options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--demo")) {
      options.demo = true;
    } else if (argument == QLatin1String("--version")) {
      options.version = true;
    } else if (argument == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
      options.screenshot = arguments[++i];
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
  // Answered before Qt starts: no display is needed to ask for the version.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << velmora::app::PRODUCT_NAME << ' ' << velmora::app::APP_VERSION << std::endl;
      return 0;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmora"));
  QApplication::setApplicationVersion(QString::fromUtf8(velmora::app::APP_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
  const std::optional<Options> options = parse_options(QCoreApplication::arguments());
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }

  velmora::automation::Settings settings;
  std::unique_ptr<velmora::simulator::Simulator> simulator;
  std::unique_ptr<velmora::app::DemoEnvironment> demo;
  if (options->demo) {
    try {
      demo = std::make_unique<velmora::app::DemoEnvironment>();
    } catch (const std::exception& error) {
      std::cerr << "Ο φάκελος της επίδειξης δεν μπόρεσε να δημιουργηθεί: " << error.what()
                << std::endl;
      return 1;
    }
    simulator = std::make_unique<velmora::simulator::Simulator>();
    try {
      simulator->start();
    } catch (const std::exception& error) {
      std::cerr << "Ο προσομοιωτής δεν μπόρεσε να ξεκινήσει: " << error.what() << std::endl;
      return 1;
    }
    std::cout << "Velmora demo: προσομοιωτής των υπηρεσιών σε 127.0.0.1\n"
              << "  certification service: " << simulator->certification_origin() << "\n"
              << "  Taxisnet:              " << simulator->taxisnet_origin() << "\n"
              << "  driving-school service: " << simulator->school_origin() << std::endl;
    settings.certification_origin = simulator->certification_origin();
    settings.driving_school_origin = simulator->school_origin();
    settings.local_test_origins = {simulator->taxisnet_origin()};
    settings.download_directory = demo->download_directory();
    std::cout << "  φάκελος της επίδειξης:  " << demo->root().string() << std::endl;
  }

  velmora::app::AppServices services;
  services.dialogs = std::make_shared<velmora::app::QtDialogs>();
  if (demo) {
    // The clerk's own credential file and keyring are never opened in the demo.
    services.store = &demo->store();
    const velmora::simulator::SimulatorOptions& sim = simulator->options();
    services.demo = velmora::app::DemoInfo{sim.username, sim.password, sim.sms_code,
                                           demo->download_directory(), demo->samples()};
  } else {
    services.store = &velmora::credentials::default_credential_store();
    // A short bound: with no keyring at all the answer comes in milliseconds; a stuck one must
    // not hold the window back for long.
    services.keyring_available =
        velmora::credentials::platform_protection_available({std::chrono::milliseconds(2000)});
  }
  services.download_directory = settings.download_directory;
  services.automation_factory = velmora::app::kalvor_automation_factory(settings);

  auto window = std::make_unique<velmora::app::KalvorHelperApp>(std::move(services));
  window->show();
  if (options->screenshot) take_screenshot(*window, *options->screenshot);

  const int code = application.exec();
  window.reset();

  // A run still working (in the browser or waiting for an answer) does not keep the program
  // alive; ending here skips destructors that its thread might still be using.
  if (velmora::app::running_workers() > 0) {
    if (demo) demo->remove_now();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
