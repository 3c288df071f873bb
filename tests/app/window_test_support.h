#pragma once
// A window under test: scripted dialogs, a credential store in a temporary folder with a test
// protector, and scripted runs on the window's real worker thread, queue and pump.

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "credentials/credential_store.h"
#include "fakes.h"

namespace velmora::app::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Pumps Qt's event loop until `condition` holds; false when it never did within the limit.
template <class Condition>
bool wait_until(Condition condition, int limit_ms = 10000) {
  return QTest::qWaitFor(condition, limit_ms);
}

struct WindowFixture {
  explicit WindowFixture(
      std::shared_ptr<credentials::Protector> protector = std::make_shared<XorProtector>());

  // Makes the window (after the test has prepared the store and the script).
  KalvorHelperApp& open(int pump_interval_ms = 20);
  // A real declaration PDF in the temporary folder.
  std::filesystem::path make_pdf(const std::string& name = "declaration.pdf") const;

  TempFolder folder;
  std::shared_ptr<credentials::Protector> protector;
  std::unique_ptr<credentials::CredentialStore> store;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<RunLog> runs = std::make_shared<RunLog>();
  ScriptedRun::Script script;
  bool keyring_available = true;
  // Folders the window asked the desktop to open, and whether that works.
  std::vector<std::filesystem::path> opened_folders;
  bool folder_opens = true;
  std::vector<std::filesystem::path> opened_files;
  std::filesystem::path settings_path = folder.path() / "history" / "settings.ini";
  // Demo mode, when set.
  std::optional<DemoInfo> demo;
  // The window's run journal; empty: no history.
  std::filesystem::path journal_path = folder.path() / "history" / "journal.sqlite3";
  journal::JournalOptions journal_options;
  // The window's browser closer; nothing: the window makes its own.
  std::shared_ptr<BrowserCloser> browser_closer;
  // The window's queue runs and its reading of queued PDFs; empty: the production ones.
  QueueFactory queue_factory;
  DeclarationReader declaration_reader;
  std::unique_ptr<KalvorHelperApp> window;
};

}  // namespace velmora::app::testing
