// The demo on a desktop that has a clerk: a real credential file sealed with a key in a real
// (throwaway) keyring, and a real download folder. A whole demo run in headless Chromium, with
// the save box ticked, leaves the file, the keyring's key and the download folder as they were.
// Runs inside tests/credentials/with-keyring.sh, so HOME and the keyring are the wrapper's.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "app/demo_session.h"
#include "automation/settings.h"
#include "credentials/credential_store.h"
#include "credentials/secret_service_key_source.h"
#include "fakes.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::uint8_t>> keyring_keys() {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& key : credentials::SecretServiceKeySource().existing_keys())
    out.emplace_back(key.begin(), key.end());
  return out;
}

// Every file under `folder` with its bytes; empty when the folder does not exist.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = test::read_file(entry.path());
  return files;
}

TEST(DemoIsolation, ADemoRunLeavesTheClerksCredentialsKeyringAndDownloadsAlone) {
  ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr) << "run inside with-keyring.sh";
  // The clerk's side: saved credentials and an earlier certified PDF.
  credentials::CredentialStore& real_store = credentials::default_credential_store();
  real_store.save("clerk-user", "clerk-secret");
  const std::string real_file = test::read_file(real_store.path());
  const auto real_time = fs::last_write_time(real_store.path());
  const auto real_keys = keyring_keys();
  ASSERT_EQ(real_keys.size(), 1u);
  const fs::path real_downloads = automation::Settings{}.download_directory;
  fs::create_directories(real_downloads);
  std::ofstream(real_downloads / "kalvor_document.pdf", std::ios::binary) << "%PDF-1.7 clerk's";
  const auto real_download_files = snapshot(real_downloads);
  const auto home_before = snapshot(automation::home_directory());

  automation::Settings base;
  base.chrome_arguments = test::headless_chrome_arguments();
  base.pause_scale = 0;
  base.default_timeout_seconds = 20;
  base.otp_timeout_seconds = 30;
  base.download_timeout_seconds = 10;
  fs::path demo_root;
  {
    DemoSession session(base);
    demo_root = session.environment().root();
    session.simulator().set_scenario(
        nlohmann::json{{"sms_user", true}, {"timings", {{"sms_user_delay_ms", 100}}}});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->yes_no_answers = {false};  // no upload to the candidate
    KalvorHelperApp window(session.services(dialogs));
    window.show();

    // The clerk's saved pair is not loaded into the demo form.
    EXPECT_EQ(window.username_entry()->text(), QStringLiteral("demo"));
    EXPECT_EQ(window.password_entry()->text(), QString());
    EXPECT_TRUE(window.remember_credentials_check()->isChecked());
    window.browser_combo()->setCurrentText(QStringLiteral("Chrome"));
    window.password_entry()->setText(
        QString::fromStdString(session.simulator().options().password));
    window.start_button()->click();
    ASSERT_TRUE(wait_until([&] { return !window.run_active(); }, 180000));
    ASSERT_FALSE(dialogs->calls.empty());
    ASSERT_EQ(dialogs->calls.back().title, QStringLiteral("Έτοιμο"))
        << dialogs->calls.back().text.toStdString() << "\n"
        << window.log()->toPlainText().toStdString();

    // What the demo saved went to its own store and its own folder.
    EXPECT_TRUE(session.environment().store().has_saved());
    const auto demo_saved = session.environment().store().load();
    ASSERT_TRUE(demo_saved.has_value());
    EXPECT_EQ(demo_saved->username.view(), "demo");
    const auto demo_files = snapshot(session.environment().download_directory());
    EXPECT_EQ(demo_files.size(), 1u);
    EXPECT_TRUE(window.open_folder_button()->isVisible());
    EXPECT_EQ(window.saved_folder(), session.environment().download_directory());
    window.close();
  }

  EXPECT_EQ(test::read_file(real_store.path()), real_file);
  EXPECT_EQ(fs::last_write_time(real_store.path()), real_time);
  EXPECT_EQ(keyring_keys(), real_keys);
  const auto loaded = real_store.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->username.view(), "clerk-user");
  EXPECT_EQ(loaded->password.view(), "clerk-secret");
  EXPECT_EQ(snapshot(real_downloads), real_download_files);
  // Nothing anywhere in the home folder changed (the browser's profile is a temporary one).
  EXPECT_EQ(snapshot(automation::home_directory()), home_before);
  EXPECT_FALSE(fs::exists(demo_root)) << "the demo's folder goes with it";
}

}  // namespace
}  // namespace velmora::app::testing
