#include "app/demo_session.h"

#include "app/app_settings.h"

#include <random>

namespace velmora::app {
namespace {

// A published fixed password would let any account on the machine sign in to the demo's
// services on 127.0.0.1 and read the declarations the clerk tried there. Letters that are
// easily told apart, as the clerk may type it by hand.
std::string random_demo_password() {
  constexpr std::string_view LETTERS = "abcdefghjkmnpqrstuvwxyz23456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
  std::string password = "demo-";
  for (int i = 0; i < 10; ++i) password += LETTERS[pick(random)];
  return password;
}

simulator::SimulatorOptions demo_simulator_options() {
  simulator::SimulatorOptions options;
  options.password = random_demo_password();
  options.hint_password = false;  // the window's demo line shows it
  return options;
}

}  // namespace

DemoSession::DemoSession(automation::Settings base)
    : environment_(std::make_unique<DemoEnvironment>()),
      simulator_(std::make_unique<simulator::Simulator>(demo_simulator_options())),
      settings_(std::move(base)) {
  simulator_->start();
  settings_.certification_origin = simulator_->certification_origin();
  settings_.driving_school_origin = simulator_->school_origin();
  settings_.local_test_origins = {simulator_->taxisnet_origin()};
  settings_.download_directory = environment_->download_directory();
}

DemoSession::~DemoSession() {
  // The browser of a run may still be asking; stop serving before the folder goes.
  simulator_->stop();
}

AppServices DemoSession::services(std::shared_ptr<Dialogs> dialogs) {
  AppServices services;
  services.dialogs = std::move(dialogs);
  // The clerk's own credential file and keyring are never opened in the demo.
  services.store = &environment_->store();
  services.keyring_available = true;
  services.download_directory = environment_->download_directory();
  services.automation_factory = kalvor_automation_factory(settings_);
  services.queue_factory = declaration_queue_factory(settings_);
  // The demo's runs go into a history of their own, removed with the demo's folder.
  services.journal_path = environment_->root() / journal::JOURNAL_FILE_NAME;
  services.settings_path = environment_->root() / SETTINGS_FILE_NAME;
  const simulator::SimulatorOptions& options = simulator_->options();
  services.demo = DemoInfo{options.username, options.password, options.sms_code,
                           environment_->download_directory(), environment_->samples()};
  return services;
}

}  // namespace velmora::app
