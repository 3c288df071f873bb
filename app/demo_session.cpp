#include "app/demo_session.h"

#include "app/app_settings.h"

namespace velmora::app {

DemoSession::DemoSession(automation::Settings base)
    : environment_(std::make_unique<DemoEnvironment>()),
      simulator_(std::make_unique<simulator::Simulator>()),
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
