/*
 * Sets up a window with its files in a temporary folder that is removed with the fixture. The
 * constructor makes only the credential store; open() copies the fixture's fields into the
 * services and shows the window, so a test has to set those fields before it calls open(). The
 * open_file and open_folder callbacks capture the fixture itself, record each path and answer with
 * the current folder_opens, so the fixture must stay in place while the window lives.
 */
#include "window_test_support.h"

#include <stdlib.h>

#include <fstream>

namespace velmora::app::testing {

TempFolder::TempFolder() {
  char pattern[] = "/tmp/velmora-window-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

WindowFixture::WindowFixture(std::shared_ptr<credentials::Protector> protector_)
    : protector(std::move(protector_)),
      store(std::make_unique<credentials::CredentialStore>(
          folder.path() / "store" / "KalvorPdfHelper" / "credentials.dat", protector)) {}

KalvorHelperApp& WindowFixture::open(int pump_interval_ms) {
  AppServices services;
  services.dialogs = dialogs;
  services.store = store.get();
  services.automation_factory = scripted_factory(runs, script);
  services.download_directory = folder.path() / "downloads";
  services.pump_interval_ms = pump_interval_ms;
  services.keyring_available = keyring_available;
  services.browser_closer = browser_closer;
  services.journal_path = journal_path;
  services.demo = demo;
  services.settings_path = settings_path;
  services.open_file = [this](const std::filesystem::path& file) {
    opened_files.push_back(file);
    return folder_opens;
  };
  services.journal_options = journal_options;
  services.queue_factory = queue_factory;
  services.declaration_reader = declaration_reader;
  services.open_folder = [this](const std::filesystem::path& folder) {
    opened_folders.push_back(folder);
    return folder_opens;
  };
  window = std::make_unique<KalvorHelperApp>(std::move(services));
  window->show();
  return *window;
}

std::filesystem::path WindowFixture::make_pdf(const std::string& name) const {
  const std::filesystem::path path = folder.path() / name;
  std::ofstream(path, std::ios::binary) << "%PDF-1.7\n%test declaration\n";
  // canonical() needs an existing file: the unnamed stream above is closed at the end of its
  // statement.
  return std::filesystem::canonical(path);
}

}  // namespace velmora::app::testing
