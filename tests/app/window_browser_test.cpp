// The whole window end to end: Start in the real window runs KalvorAutomation in headless
// Chromium against the service simulator on loopback, through the window's worker, queue and
// pump; the answers to its questions come from scripted dialogs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <fstream>

#include "app/automation_run.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "automation/kalvor_automation.h"
#include "credentials/credential_store.h"
#include "fakes.h"
#include "simulator/simulator.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

// Each test starts a simulator, points the run's settings at its addresses, fills in the window as
// a user would and clicks Start. It then waits for the run to end and compares what the dialogs,
// the log and the simulator recorded. The first test declines the upload, the second accepts it,
// and the third lets it fail and repeats it from the history, which also brings in the journal.
// The credential store is passed as a plain pointer, so it is declared before the window and
// outlives it. The browser is closed before the simulator is stopped.
TEST(WindowWithBrowser, StartCertifiesThePdfAndTheWindowTakesOverTheBrowser) {
  simulator::SimulatorOptions options;
  options.scenario.sms_user = true;                   // a simulated user types the SMS code
  options.scenario.timings.sms_user_delay_ms = 1000;  // after the run's look at the radio
  simulator::Simulator sim(options);
  sim.start();

  test::TempDir work("velmora-window-e2e-");
  const auto downloads = work.path() / "Downloads" / "Velmora";
  automation::Settings settings;
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = downloads;
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.pause_scale = 0;
  settings.default_timeout_seconds = 15;
  // The simulated user answers after 1000 ms, well inside this limit of 30 seconds.
  settings.otp_timeout_seconds = 30;
  settings.download_timeout_seconds = 10;

  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->yes_no_answers = {false};  // no upload to the candidate
  // The store's file lies in this test's new folder, so what has_saved() reports at the end comes
  // from this run alone.
  credentials::CredentialStore store(work.path() / "store" / "credentials.dat",
                                     std::make_shared<XorProtector>());
  AppServices services;
  services.dialogs = dialogs;
  services.store = &store;
  services.automation_factory = kalvor_automation_factory(settings);
  services.download_directory = downloads;
  // The services are moved into the window, but the test keeps its own shared pointer to the
  // dialogs and can read their calls afterwards.
  KalvorHelperApp window(std::move(services));
  window.show();

  const auto pdf = work.path() / "declaration.pdf";
  {
    // A minimal one-page PDF: the simulator appends its certification page to it.
    std::ofstream out(pdf, std::ios::binary);
    const std::string body =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type "
        "/Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R "
        "/MediaBox [0 0 595 842] /Resources << >> >>\nendobj\n";
    // /Size 4 counts object numbers 0 to 3: the three objects of the body and the reserved object
    // 0. The stream is closed at the end of this block, so the file is complete before the run
    // reads it.
    out << body << "trailer\n<< /Size 4 /Root 1 0 R >>\n%%EOF\n";
  }
  window.pdf_entry()->setText(QString::fromStdString(pdf.string()));
  window.browser_combo()->setCurrentText(QStringLiteral("Chrome"));
  window.username_entry()->setText(QString::fromStdString(options.username));
  window.password_entry()->setText(QString::fromStdString(options.password));
  // Switched off so that the sign-in must leave the store empty, which is checked after the run.
  window.remember_credentials_check()->setChecked(false);

  window.start_button()->click();
  // click() returns while the run is still going on. Its questions and its end arrive as events on
  // this thread, so the wait has to keep handling events, here for up to three minutes. The checks
  // below need a finished run.
  ASSERT_TRUE(wait_until([&] { return !window.run_active(); }, 180000));

  // back() and front() on an empty vector are undefined, so the test must stop here if no dialog
  // was shown.
  ASSERT_FALSE(dialogs->calls.empty());
  const auto& last = dialogs->calls.back();
  ASSERT_EQ(last.title, QStringLiteral("Έτοιμο")) << last.text.toStdString() << "\n"
                                                  << window.log()->toPlainText().toStdString();
  // Only the beginning is compared: the message must name the download folder, while the file name
  // after it is left open.
  EXPECT_TRUE(last.text.startsWith(QString::fromUtf8(automation::DECLINED_MESSAGE) +
                                   QStringLiteral("\n\nΑρχείο:\n") +
                                   QString::fromStdString(downloads.string())));
  EXPECT_EQ(dialogs->calls.front().kind, "yes_no");
  const QString log = window.log()->toPlainText();
  EXPECT_TRUE(log.startsWith(QStringLiteral("• Ξεκίνησε η διαδικασία.\n• ")));
  EXPECT_FALSE(log.contains(QString::fromStdString(options.password)));
  EXPECT_FALSE(store.has_saved());
  EXPECT_EQ(sim.state()["declarations"].size(), 1u);

  // The run is over but its browser is not: the window now holds the driver and offers the button
  // that closes it.
  ASSERT_NE(window.driver(), nullptr);
  EXPECT_TRUE(window.close_browser_button()->isEnabled());
  window.close_browser_button()->click();
  // Checked without waiting, so the window has to let go of the driver during the click itself.
  EXPECT_EQ(window.driver(), nullptr);
  sim.stop();
}

TEST(WindowWithBrowser, StartUploadsTheCertifiedPdfToTheCandidatesRecord) {
  simulator::SimulatorOptions options;
  options.scenario.sms_user = true;
  options.scenario.timings.sms_user_delay_ms = 1000;  // after the run's look at the radio
  options.scenario.timings.search_debounce_ms = 150;
  options.scenario.timings.search_busy_ms = 200;
  simulator::Simulator sim(options);
  sim.start();

  test::TempDir work("velmora-window-upload-");
  const auto downloads = work.path() / "Downloads" / "Velmora";
  automation::Settings settings;
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = downloads;
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.pause_scale = 0.2;
  settings.poll_interval_seconds = 0.2;
  settings.default_timeout_seconds = 20;
  settings.otp_timeout_seconds = 30;
  settings.download_timeout_seconds = 10;

  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->yes_no_answers = {true};                            // upload to the candidate
  dialogs->choice_answers = {std::string("theory")};           // theory lessons
  // The answer has a blank on each side, and the upload must still find the candidate's record.
  dialogs->text_answers = {QStringLiteral(" ΠΑΠΑΔΟΠΟΥΛΟΣ ")};  // the surname, confirmed
  credentials::CredentialStore store(work.path() / "store" / "credentials.dat",
                                     std::make_shared<XorProtector>());
  AppServices services;
  services.dialogs = dialogs;
  services.store = &store;
  services.automation_factory = kalvor_automation_factory(settings);
  services.download_directory = downloads;
  KalvorHelperApp window(std::move(services));
  window.show();

  // The upload needs a declaration that identifies a candidate; the blank page written by the test
  // above carries no text.
  window.pdf_entry()->setText(QString::fromStdString(
      (std::filesystem::path(PDF_IDENTITY_FIXTURES_DIR) / "candidate-papadopoulos-text.pdf")
          .string()));
  window.browser_combo()->setCurrentText(QStringLiteral("Chrome"));
  window.username_entry()->setText(QString::fromStdString(options.username));
  window.password_entry()->setText(QString::fromStdString(options.password));
  window.remember_credentials_check()->setChecked(false);

  window.start_button()->click();
  ASSERT_TRUE(wait_until([&] { return !window.run_active(); }, 180000));

  const QString log = window.log()->toPlainText();
  ASSERT_FALSE(dialogs->calls.empty());
  const auto& last = dialogs->calls.back();
  ASSERT_EQ(last.title, QStringLiteral("Έτοιμο")) << last.text.toStdString() << "\n"
                                                  << log.toStdString();
  EXPECT_TRUE(last.text.startsWith(QString::fromUtf8(automation::UPLOADED_MESSAGE)))
      << last.text.toStdString();
  // Comparing the whole list catches a missing, extra or misplaced dialog, such as a second
  // request for the surname.
  EXPECT_EQ(dialogs->kinds(),
            (std::vector<std::string>{"yes_no", "choice", "text", "information"}));
  // Index 2 is the text question. Its initial value is what the run proposed before the scripted
  // answer was given.
  EXPECT_EQ(dialogs->calls[2].initial, QStringLiteral("ΠΑΠΑΔΟΠΟΥΛΟΣ"));
  EXPECT_TRUE(log.contains(QStringLiteral("• Η μεταφόρτωση στον μαθητή ολοκληρώθηκε.")));
  EXPECT_FALSE(log.contains(QString::fromStdString(options.password)));

  // The attachment on the record is the certified PDF in the download folder.
  std::string certified;
  // Each entry overwrites the one before, so this relies on the folder holding just the one PDF.
  // If the folder were empty, the string would stay empty.
  for (const auto& entry : std::filesystem::directory_iterator(downloads))
    certified = test::read_file(entry.path());
  const nlohmann::json record = sim.state()["candidates"][0];
  // Stops the test if the first candidate is another one, since the attachment checks below would
  // then be about the wrong record.
  ASSERT_EQ(record["id"], "10421");
  ASSERT_EQ(record["attachments"].size(), 1u);
  // Equal hashes mean that the bytes attached are those of the file on disk, not merely that the
  // names agree.
  EXPECT_EQ(record["attachments"][0]["sha256"], simulator::sha256_hex(certified));

  window.close_browser_button()->click();
  EXPECT_EQ(window.driver(), nullptr);
  sim.stop();
}

// A certification whose upload failed, then "Μεταφόρτωση στον μαθητή" from its history row:
// only the upload runs, in a new browser session, with the same certified file, and its
// outcome goes on the same row. The certification service is not visited again.
TEST(WindowWithBrowser, AFailedUploadIsDoneAgainFromTheHistoryWithoutCertifyingAgain) {
  simulator::SimulatorOptions options;
  options.scenario.sms_user = true;
  options.scenario.timings.sms_user_delay_ms = 1000;
  options.scenario.timings.search_debounce_ms = 150;
  options.scenario.timings.search_busy_ms = 200;
  options.scenario.error_in_dialog = true;  // the first add of the file fails
  simulator::Simulator sim(options);
  sim.start();

  test::TempDir work("velmora-window-retry-");
  const auto downloads = work.path() / "Downloads" / "Velmora";
  automation::Settings settings;
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = downloads;
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.pause_scale = 0.2;
  settings.poll_interval_seconds = 0.2;
  settings.default_timeout_seconds = 20;
  settings.otp_timeout_seconds = 30;
  settings.download_timeout_seconds = 10;

  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->yes_no_answers = {true};
  // There are two answers here and for the surname but one for yes or no: the retry asks for the
  // lesson type and surname again, not whether to upload.
  dialogs->choice_answers = {std::string("theory"), std::string("theory")};
  dialogs->text_answers = {QStringLiteral("ΠΑΠΑΔΟΠΟΥΛΟΣ"), QStringLiteral("ΠΑΠΑΔΟΠΟΥΛΟΣ")};
  credentials::CredentialStore store(work.path() / "store" / "credentials.dat",
                                     std::make_shared<XorProtector>());
  AppServices services;
  services.dialogs = dialogs;
  services.store = &store;
  services.automation_factory = kalvor_automation_factory(settings);
  services.download_directory = downloads;
  // The history depends on this path; the assertion below stops the test if the window has no
  // journal.
  services.journal_path = work.path() / "history" / "journal.sqlite3";
  KalvorHelperApp window(std::move(services));
  window.show();
  ASSERT_NE(window.journal(), nullptr);

  // Used before both runs, so the second does not depend on what the first left in the fields.
  const auto type_password = [&] {
    window.username_entry()->setText(QString::fromStdString(options.username));
    window.password_entry()->setText(QString::fromStdString(options.password));
  };
  window.pdf_entry()->setText(QString::fromStdString(
      (std::filesystem::path(PDF_IDENTITY_FIXTURES_DIR) / "candidate-papadopoulos-text.pdf")
          .string()));
  window.browser_combo()->setCurrentText(QStringLiteral("Chrome"));
  window.remember_credentials_check()->setChecked(false);
  type_password();
  window.start_button()->click();
  ASSERT_TRUE(wait_until([&] { return !window.run_active(); }, 180000));
  ASSERT_EQ(dialogs->calls.back().title, QStringLiteral("Η διαδικασία σταμάτησε"))
      << window.log()->toPlainText().toStdString();

  std::vector<journal::RunRecord> rows = window.journal()->query().value();
  ASSERT_EQ(rows.size(), 1u);
  // A copy, because rows is assigned again after the retry and a reference into it would then be
  // invalid.
  const journal::RunRecord failed = rows[0];
  EXPECT_EQ(failed.outcome, journal::Outcome::failed);
  // The run counts as failed although its certification succeeded; the retry depends on the row
  // keeping the path of that certified file.
  ASSERT_FALSE(failed.certified_path.empty());
  // Read before the retry, so the later hash comparison would show a file that was replaced or
  // certified again.
  const std::string certified = test::read_file(failed.certified_path);
  const nlohmann::json before = sim.state();
  ASSERT_EQ(before["declarations"].size(), 1u);
  const auto certification_sign_ins = [](const nlohmann::json& state) {
    int count = 0;
    // The comparison adds 1 for each sign-in to a service other than the driving school and 0 for
    // the rest. One certification sign-in and two school sign-ins give 1, so the retry may sign in
    // to the school again without changing the count.
    for (const auto& sign_in : state["sign_ins"]) count += sign_in["service"] != "driving_school";
    return count;
  };

  // The same simulator goes on running, so its state still holds the first run's declaration and
  // sign-ins for the comparison below.
  sim.set_scenario(nlohmann::json{{"error_in_dialog", false}});
  window.close_browser_button()->click();
  // Cleared so that kinds() lists the retry's dialogs alone.
  dialogs->calls.clear();
  type_password();
  window.history_button()->click();
  window.history_view()->table()->selectRow(0);
  // A disabled button ignores click(). No run would start, and the wait below would end at once
  // with the old state.
  ASSERT_TRUE(window.history_view()->upload_button()->isEnabled());
  window.history_view()->upload_button()->click();
  ASSERT_TRUE(wait_until([&] { return !window.run_active(); }, 180000));

  ASSERT_EQ(dialogs->calls.back().title, QStringLiteral("Έτοιμο"))
      << dialogs->calls.back().text.toStdString() << "\n"
      << window.log()->toPlainText().toStdString();
  EXPECT_TRUE(
      dialogs->calls.back().text.startsWith(QString::fromUtf8(automation::UPLOADED_ONLY_MESSAGE)));
  // Only the upload's questions: no "upload now?", no SMS.
  EXPECT_EQ(dialogs->kinds(), (std::vector<std::string>{"choice", "text", "information"}));

  const nlohmann::json after = sim.state();
  // Still the single declaration of the first run: a second certification would make it two.
  EXPECT_EQ(after["declarations"].size(), 1u);
  EXPECT_EQ(certification_sign_ins(after), certification_sign_ins(before));
  const nlohmann::json record = after["candidates"][0];
  ASSERT_EQ(record["id"], "10421");
  // The number of attachments is left open, and the newest one is compared.
  ASSERT_FALSE(record["attachments"].empty());
  EXPECT_EQ(record["attachments"].back()["sha256"], simulator::sha256_hex(certified));

  rows = window.journal()->query().value();
  ASSERT_EQ(rows.size(), 1u);
  // One row with the same id shows that the retry updated the failed run's entry instead of adding
  // another.
  EXPECT_EQ(rows[0].id, failed.id);
  EXPECT_EQ(rows[0].outcome, journal::Outcome::uploaded);
  // Both runs tried an upload, yet 1 is expected, so this field is not the total over the two.
  EXPECT_EQ(rows[0].upload_attempts, 1);
  EXPECT_EQ(rows[0].certified_path, failed.certified_path);

  window.close_browser_button()->click();
  sim.stop();
}

}  // namespace
}  // namespace velmora::app::testing
