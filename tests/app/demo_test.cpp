// The demo as a newcomer meets it: the sample declarations the program makes for itself (read
// back as the upload would read them), and the window in demo mode.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <fstream>

#include "app/demo.h"
#include "app/demo_session.h"
#include "app/validate_pdf.h"
#include "fakes.h"
#include "pdf_identity/candidate_identity.h"
#include "simulator/simulator.h"
#include "tests/simulator/http_walker.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;

// Follows the demo from its generated PDFs to the window that offers them and the folder that
// holds them. The samples pass through the same validation and identity reading as a chosen file,
// and are then matched with the simulator's seeds. The window tests hand a DemoSession's services
// to KalvorHelperApp, while the password test walks the simulator's pages over HTTP. The last test
// checks that the folder lives no longer than its DemoEnvironment.
TEST(DemoSamples, EachSampleNamesASeededCandidateAndIsReadAsTheUploadReadsIt) {
  TempFolder folder;
  const std::vector<DemoSample> samples = make_demo_samples(folder.path() / "samples");
  // Samples and candidates are paired by index below, so their counts must agree before the loop
  // starts.
  ASSERT_EQ(samples.size(), demo_candidates().size());
  ASSERT_EQ(samples.size(), 2u);
  bool some_text = false, some_scan = false, some_theory = false, some_practice = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const DemoCandidate& who = demo_candidates()[i];
    SCOPED_TRACE(who.file_name);
    EXPECT_EQ(samples[i].label, who.label);
    // Accepted by the window's own check, and small enough for both services.
    EXPECT_EQ(validate_pdf(samples[i].path.string()), fs::canonical(samples[i].path));
    // The limit is 3 × 1024 × 1024 bytes, and a file of exactly that size fails.
    EXPECT_LT(fs::file_size(samples[i].path), 3'145'728u);

    const pdf_identity::CandidateIdentity identity =
        pdf_identity::extract_candidate_identity(samples[i].path);
    EXPECT_EQ(identity.source,
              who.scanned ? pdf_identity::SOURCE_OCR : pdf_identity::SOURCE_PDF_TEXT);
    // Folding both sides lets accents, case and spacing differ between the PDF and the table; the
    // tax number must match exactly.
    EXPECT_EQ(simulator::fold_text(identity.surname), simulator::fold_text(who.surname));
    EXPECT_EQ(identity.tax_id, who.tax_id);

    // Counts matches instead of stopping at the first, so a duplicate seed fails the test as
    // surely as a missing one.
    int seeded = 0;
    for (const simulator::CandidateSeed& seed : simulator::default_candidates()) {
      if (seed.tax_id == who.tax_id &&
          simulator::fold_text(seed.surname) == simulator::fold_text(who.surname)) {
        ++seeded;
      }
    }
    EXPECT_EQ(seeded, 1) << "the simulator holds exactly this candidate";
    (who.scanned ? some_scan : some_text) = true;
    (who.theory ? some_theory : some_practice) = true;
  }
  // With two samples, each pair of flags needs one of each kind. As the first is a theory
  // declaration with text, the second must be a scanned practice one.
  EXPECT_TRUE(some_text && some_scan && some_theory && some_practice);
  EXPECT_TRUE(demo_candidates()[0].theory && !demo_candidates()[0].scanned)
      << "the pre-selected sample is the quick one: text, no question about the type";
}

TEST(DemoWindow, SaysItIsADemoGivesTheDemoPairAndOffersItsSamples) {
  // The session is declared before the window, so it outlives the window that uses its services.
  DemoSession session;
  const fs::path root = session.environment().root();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  KalvorHelperApp window(session.services(dialogs));
  window.show();

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmora — 1.0.2 (demo)"));
  ASSERT_NE(window.demo_label(), nullptr);
  const QString line = window.demo_label()->text();
  // The password differs at each start, so the user can learn it from this line; the download
  // folder is temporary and has to be shown too.
  for (const QString& part : {QStringLiteral("demo"),
                              QString::fromStdString(session.simulator().options().password),
                              QStringLiteral("246810"),
                              QString::fromStdString(session.environment().download_directory().string())}) {
    EXPECT_TRUE(line.contains(part)) << part.toStdString() << " in " << line.toStdString();
  }
  EXPECT_EQ(window.username_entry()->text(), QStringLiteral("demo"));
  EXPECT_EQ(window.password_entry()->text(), QString()) << "the password is typed, as for real";

  ASSERT_NE(window.sample_combo(), nullptr);
  ASSERT_EQ(window.sample_combo()->count(), 2);
  EXPECT_EQ(window.sample_combo()->currentIndex(), 0);
  const auto& samples = session.environment().samples();
  // The path is filled in before anything is picked, and changing the sample replaces it.
  EXPECT_EQ(window.pdf_entry()->text(), QString::fromStdString(samples[0].path.string()));
  window.sample_combo()->setCurrentIndex(1);
  EXPECT_EQ(window.pdf_entry()->text(), QString::fromStdString(samples[1].path.string()));
  for (const DemoSample& sample : samples) {
    // Two levels up from a sample is the root: the file lies in a folder directly beneath it.
    EXPECT_EQ(sample.path.parent_path().parent_path(), root);
    EXPECT_TRUE(fs::is_regular_file(sample.path));
  }

  // Everything the demo keeps lies in its own folder, and goes with it.
  EXPECT_EQ(session.environment().store().path().string().rfind(root.string(), 0), 0u);
  // These settings send a run's downloads to the demo folder and its certification requests to the
  // simulator.
  EXPECT_EQ(session.settings().download_directory, session.environment().download_directory());
  EXPECT_EQ(session.settings().certification_origin, session.simulator().certification_origin());
  EXPECT_TRUE(dialogs->calls.empty());
}

// The pages on 127.0.0.1 are open to every account on the machine: a published password would
// let any of them into the services that hold the clerk's declarations. Each start makes its
// own, shown only in the window.
TEST(DemoSession, MakesItsOwnPasswordAndKeepsItOffThePages) {
  // Both sessions are alive together, so a password shared between them would show up as equal.
  DemoSession first;
  DemoSession second;
  const std::string password = first.simulator().options().password;
  EXPECT_NE(password, "velmora-demo");
  EXPECT_NE(password, second.simulator().options().password);
  EXPECT_GE(password.size(), 15u);

  test::HttpWalker w;
  const simulator::Simulator& sim = first.simulator();
  // The pages are visited in a user's order: start, choice of document, then provider, which leads
  // to the login form.
  w.get(sim.start_url());
  w.post_form(sim.start_url(), {{"choice", "document"}});
  const test::WalkResponse login =
      w.post_form(sim.certification_origin() + "/auth/provider/", {{"provider", "gsis"}});
  ASSERT_NE(login.body.find("j_password"), std::string::npos) << login.url;
  EXPECT_EQ(login.body.find(password), std::string::npos) << "the page shows the password";
  EXPECT_NE(login.body.find("demo"), std::string::npos) << "the user name is still hinted";
  // Everything after "tx=" is taken as the value, so it has to come last in the URL. The + 3 skips
  // the three characters of "tx=".
  const std::string tx = login.url.substr(login.url.find("tx=") + 3);
  // The wrong password goes first, and the same tx must still serve for the right one. The check
  // works both ways: 401 for the wrong one, any other status for the right one.
  for (const std::string& tried : {std::string("velmora-demo"), password}) {
    const test::WalkResponse r = w.post_form(
        sim.taxisnet_origin() + "/oauth2/login",
        {{"tx", tx}, {"j_username", "demo"}, {"j_password", tried}});
    EXPECT_EQ(r.status == 401, tried != password) << tried;
  }
}

// Outside demo mode the label and the sample list are null pointers, not hidden widgets, so code
// that uses them must check first.
TEST(DemoWindow, WithoutDemoModeNothingOfTheDemoShows) {
  WindowFixture f;
  KalvorHelperApp& w = f.open();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora — 1.0.2"));
  EXPECT_EQ(w.demo_label(), nullptr);
  EXPECT_EQ(w.sample_combo(), nullptr);
  EXPECT_EQ(w.username_entry()->text(), QString());
}

// Saved credentials and a download are put in place first, so the cleanup has to remove a folder
// with content. The root path is copied out because the environment is gone after the inner block.
TEST(DemoEnvironment, TheFolderGoesWhenTheDemoEnds) {
  fs::path root;
  {
    DemoEnvironment demo;
    root = demo.root();
    demo.store().save("demo", "velmora-demo");
    EXPECT_TRUE(demo.store().has_saved());
    const auto loaded = demo.store().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->password.view(), "velmora-demo");
    std::ofstream(demo.download_directory() / "kalvor_document.pdf") << "%PDF-1.7";
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace velmora::app::testing
