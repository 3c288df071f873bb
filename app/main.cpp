// The program's entry point: the window on Qt's main loop. With --demo the service simulator
// runs inside the program on free loopback ports and every run goes to it.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app/automation_run.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "automation/settings.h"
#include "credentials/credential_store.h"
#include "simulator/simulator.h"

namespace {

constexpr const char* USAGE =
    "Χρήση: velmora [--demo] [--screenshot ΑΡΧΕΙΟ.png]\n"
    "  --demo                 εκτέλεση με τον ενσωματωμένο προσομοιωτή των υπηρεσιών\n"
    "  --screenshot ΑΡΧΕΙΟ    αποθήκευση εικόνας του παραθύρου και έξοδος\n";

struct Options {
  bool demo = false;
  std::optional<QString> screenshot;
};

std::optional<Options> parse_options(const QStringList& arguments) {
  Options options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--demo")) {
      options.demo = true;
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
  QApplication application(argc, argv);
  const std::optional<Options> options = parse_options(QCoreApplication::arguments());
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }

  velmora::automation::Settings settings;
  std::unique_ptr<velmora::simulator::Simulator> simulator;
  if (options->demo) {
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
  }

  velmora::app::AppServices services;
  services.dialogs = std::make_shared<velmora::app::QtDialogs>();
  services.store = &velmora::credentials::default_credential_store();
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
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
