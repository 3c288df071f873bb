// Every dialog the program shows speaks Greek on its buttons, no control of the window is cut
// off at its default size, and the demo's first status line fits a sample already picked.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include "app/dialogs.h"
#include "app/greek_qt_texts.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

// The static's initialiser runs on the first call only, so several tests can ask for the texts and
// they are installed once per process. The application object has to exist by then, because it is
// dereferenced.
void install_greek_once() {
  static const bool installed = [] {
    install_greek_qt_texts(*QCoreApplication::instance());
    return true;
  }();
  (void)installed;
}

// The texts of the buttons on the modal dialog that `open` shows; the dialog is dismissed.
QStringList button_texts_of(const std::function<void()>& open) {
  QStringList texts;
  QTimer poll;
  poll.setInterval(10);
  // open() does not return while its modal dialog is up, so the dialog is read from a timer that
  // fires in the event loop running inside that call. The captured locals outlive the timer, which
  // is destroyed with this function.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The first ticks can come before the dialog is up; the timer keeps running and looks again 10
    // ms later.
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll.stop();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && !button->text().isEmpty()) texts << button->text();
    }
    // Ends the dialog's own loop, which lets open() return with the texts gathered.
    dialog->done(QDialog::Rejected);
  });
  poll.start();
  open();
  return texts;
}

TEST(GreekDialogs, NoButtonOfAnyDialogKindCarriesAnEnglishWord) {
  install_greek_once();
  QWidget owner;
  owner.show();
  QtDialogs dialogs;
  automation::UiPrompt choice("choice", "Είδος δήλωσης",
                              "Επιλέξτε:", {{"Θεωρητικά", "theory"}, {"Πρακτικά", "practice"}});
  struct Kind {
    const char* name;
    std::function<void()> open;
  };
  const Kind kinds[] = {
      {"error", [&] { dialogs.show_error(&owner, "Σφάλμα", "Κάτι πήγε στραβά."); }},
      {"information", [&] { dialogs.show_information(&owner, "Έτοιμο", "Ολοκληρώθηκε."); }},
      {"yes/no", [&] { dialogs.ask_yes_no(&owner, "Ερώτηση", "Συνέχεια;"); }},
      {"text", [&] { dialogs.ask_text(&owner, "Επώνυμο", "Επώνυμο:", "ΠΑΠΑΣ"); }},
      {"file",
       [&] {
         dialogs.open_file(&owner, "Επιλέξτε PDF", QDir::tempPath(), {"Αρχεία PDF (*.pdf)"});
       }},
      {"choice", [&] { dialogs.ask_choice(&owner, choice); }},
      {"option",
       [&] {
         dialogs.ask_option(&owner, "Ερώτηση", "Τι να γίνει;",
                            {"Βεβαίωση ξανά", "Μόνο μεταφόρτωση", "Άκυρο"});
       }},
      {"save",
       [&] { dialogs.save_file(&owner, "Εξαγωγή", QDir::tempPath() + "/a.csv", {"CSV (*.csv)"}); }},
  };
  // One Latin letter is enough to fail: "Cancel" matches, "Άκυρο" does not. Greek capitals that
  // look Latin have their own code points and do not match.
  const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const QStringList texts = button_texts_of(kind.open);
    // With no button found, the loop below would check nothing and pass.
    EXPECT_FALSE(texts.isEmpty());
    for (const QString& text : texts) {
      EXPECT_FALSE(text.contains(latin)) << text.toStdString();
    }
  }
}

// A message quotes what others wrote (a service's notice, a file's name): markup in it is shown
// as typed, never rendered (no hidden text, no link to follow).
TEST(GreekDialogs, EveryMessageShowsItsTextAsPlainText) {
  QWidget owner;
  owner.show();
  QtDialogs dialogs;
  // Holds a link, an image and bold text, so a label that guesses its format from the text would
  // take it for rich text.
  const QString quoted =
      QStringLiteral("Σφάλμα: <a href='file:///etc'>εδώ</a><img src='x'> <b>ΑΦΜ</b>");
  const std::function<void()> kinds[] = {
      [&] { dialogs.show_error(&owner, "Σφάλμα", quoted); },
      [&] { dialogs.show_information(&owner, "Έτοιμο", quoted); },
      [&] { dialogs.ask_yes_no(&owner, "Ερώτηση", quoted); },
      [&] {
        dialogs.ask_option(&owner, "Ερώτηση", quoted, {"Ναι", "Άκυρο"});
      },
  };
  for (const auto& open : kinds) {
    QStringList shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // Labels with other texts, such as an icon's, are passed over. A label left on Qt's
        // default automatic format counts as "rich" here, since it would render this markup.
        if (label->text() == quoted)
          shown << (label->textFormat() == Qt::PlainText ? "plain" : "rich");
      }
      dialog->done(QDialog::Rejected);
    });
    poll.start();
    open();
    // Exactly one label may carry the message: none gives an empty list, two give two entries, and
    // both differ from {"plain"}.
    EXPECT_EQ(shown, QStringList{"plain"});
  }
}

TEST(WindowLayout, NoControlIsCutOffAtTheDefaultSize) {
  // The application font is shared by the whole process, so it is kept here and put back after the
  // loops.
  const QFont usual = QApplication::font();
  QFont large = usual;
  large.setPointSize(16);
  for (const bool demo : {false, true}) {
    for (const QFont& font : {usual, large}) {
      SCOPED_TRACE(demo ? "demo" : "clerk");
      SCOPED_TRACE(font.pointSize());
      // Set before the window is made, so that its layout and size hints are worked out with this
      // font.
      QApplication::setFont(font);
      WindowFixture f;
      if (demo) {
        f.demo = DemoInfo{"demo",
                          "demo-pass",
                          "123456",
                          f.folder.path() / "downloads",
                          {{QStringLiteral("Θεωρητικά — ΠΑΠΑΔΟΠΟΥΛΟΣ"), f.make_pdf()}}};
      }
      KalvorHelperApp& w = f.open();
      // Sizes are read once the window is on screen, when its layout has been applied.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
      // Never smaller than described, whatever the fonts.
      EXPECT_GE(w.width(), 760);
      EXPECT_GE(w.height(), 690);
      QList<QWidget*> controls;
      for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) controls << button;
      for (QComboBox* combo : w.findChildren<QComboBox*>()) controls << combo;
      for (QWidget* control : controls) {
        // Asks whether the control would show when the window does; one hidden on purpose has no
        // size worth checking.
        if (!control->isVisibleTo(&w)) continue;
        // Read as a property because the list holds plain widgets; a combo box has no "text"
        // property and leaves this trace empty.
        SCOPED_TRACE(control->property("text").toString().toStdString());
        EXPECT_GE(control->width(), control->sizeHint().width());
        EXPECT_GE(control->height(), control->sizeHint().height());
        // A control can have its full size and still stick out: one 100 wide at x 700 ends at 800,
        // beyond a window 760 wide. Mapping to window coordinates also covers controls nested in
        // other widgets.
        const QRect in_window(control->mapTo(&w, QPoint(0, 0)), control->size());
        EXPECT_TRUE(w.rect().contains(in_window));
      }
      f.window.reset();
    }
  }
  QApplication::setFont(usual);
}

TEST(WindowDemo, TheFirstStatusLineFitsTheSampleAlreadyPicked) {
  WindowFixture f;
  const QString label = QStringLiteral("Θεωρητικά — ΠΑΠΑΔΟΠΟΥΛΟΣ");
  // Has to be set before open(), which copies it into the window's services.
  f.demo = DemoInfo{
      "demo", "demo-pass", "123456", f.folder.path() / "downloads", {{label, f.make_pdf()}}};
  KalvorHelperApp& w = f.open();
  // Nothing was typed or chosen since open(), so the path in the entry comes from the demo's
  // sample.
  EXPECT_FALSE(w.pdf_entry()->text().isEmpty());
  EXPECT_NE(w.status_text(), QString::fromUtf8(INITIAL_STATUS));
  EXPECT_TRUE(w.status_text().contains(label)) << w.status_text().toStdString();
  EXPECT_TRUE(w.status_text().contains(QStringLiteral("«Έναρξη»")));
}

}  // namespace
}  // namespace velmora::app::testing
