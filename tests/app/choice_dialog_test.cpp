// The choice dialog as a real widget: keys, clicks, double clicks and closing, and its place
// over the main window.

#include "app/choice_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace velmora::app {
namespace {

using automation::PromptOption;
using automation::UiPrompt;

// Drives ChoiceDialog with key and mouse events and checks its result, its chosen value and
// whether it is still visible. The fixture tests call open() first, since the dialog does not
// exist before that; the last test goes through run_choice_dialog, which blocks, and so acts from
// a timer. Each option pairs the text of a row with the value returned for it, such as "cand-2"
// for the second row.
std::vector<PromptOption> three_options() {
  return {{"ΠΑΠΑΔΟΠΟΥΛΟΣ ΓΙΩΡΓΟΣ — 123456789", "cand-1"},
          {"ΠΑΠΑΔΟΠΟΥΛΟΣ ΝΙΚΟΣ — 987654321", "cand-2"},
          {"ΠΑΠΑΔΟΠΟΥΛΟΥ ΜΑΡΙΑ — 111222333", "cand-3"}};
}

class ChoiceDialogTest : public ::testing::Test {
 protected:
  // Shows the dialog without run_choice_dialog, so control comes back at once and the test can
  // send its own events. A second call in the same test replaces the earlier prompt and dialog.
  void open(std::vector<PromptOption> options) {
    prompt_ = std::make_unique<UiPrompt>(
        "choice", "Επιλογή υποψηφίου",
        "Βρέθηκαν περισσότεροι υποψήφιοι. Επιλέξτε:", std::move(options));
    owner_.setGeometry(100, 80, 900, 700);
    owner_.show();
    dialog_ = std::make_unique<ChoiceDialog>(&owner_, *prompt_);
    dialog_->place_over_owner();
    dialog_->show();
    dialog_->list()->setFocus();
    // The rows need their on-screen layout before row_centre() can give useful positions.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  // The point is in viewport coordinates, so clicks must go to list()->viewport(), not to the
  // list. The row must exist.
  QPoint row_centre(int row) const {
    return dialog_->list()->visualItemRect(dialog_->list()->item(row)).center();
  }

  // The dialog is given both the owner and the prompt, so it is declared last and destroyed first.
  QWidget owner_;
  std::unique_ptr<UiPrompt> prompt_;
  std::unique_ptr<ChoiceDialog> dialog_;
};

TEST_F(ChoiceDialogTest, OpensWithTheQuestionTheRowsAndTheFirstRowSelected) {
  open(three_options());
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Επιλογή υποψηφίου"));
  EXPECT_EQ(dialog_->message_label()->text(),
            QStringLiteral("Βρέθηκαν περισσότεροι υποψήφιοι. Επιλέξτε:"));
  EXPECT_GE(dialog_->width(), 640);
  EXPECT_GE(dialog_->height(), 320);
  EXPECT_EQ(dialog_->accept_button()->text(), QStringLiteral("Επιλογή"));
  EXPECT_EQ(dialog_->cancel_button()->text(), QStringLiteral("Ακύρωση"));
  EXPECT_LT(dialog_->accept_button()->x(), dialog_->cancel_button()->x());
  ASSERT_EQ(dialog_->list()->count(), 3);
  EXPECT_EQ(dialog_->list()->item(1)->text(), QStringLiteral("ΠΑΠΑΔΟΠΟΥΛΟΣ ΝΙΚΟΣ — 987654321"));
  EXPECT_EQ(dialog_->list()->currentRow(), 0);
  EXPECT_TRUE(dialog_->list()->item(0)->isSelected());
  EXPECT_EQ(dialog_->list()->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(ChoiceDialogTest, SitsCentredOverTheMainWindow) {
  open(three_options());
  const QRect area = owner_.geometry();
  // A dialog 640 wide would start at 100 + (900 - 640) / 2 = 230; max() puts one larger than the
  // window at its corner.
  EXPECT_EQ(dialog_->x(), area.x() + std::max(0, (area.width() - dialog_->width()) / 2));
  EXPECT_EQ(dialog_->y(), area.y() + std::max(0, (area.height() - dialog_->height()) / 2));
}

TEST_F(ChoiceDialogTest, ReturnAtOnceTakesTheFirstRow) {
  open(three_options());
  // No row is picked first, so this rests on the preselected row 0.
  QTest::keyClick(dialog_->list(), Qt::Key_Return);
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->chosen(), std::optional<std::string>("cand-1"));
}

TEST_F(ChoiceDialogTest, ArrowThenReturnTakesTheRowMovedTo) {
  open(three_options());
  QTest::keyClick(dialog_->list(), Qt::Key_Down);
  QTest::keyClick(dialog_->list(), Qt::Key_Down);
  // Two steps down from row 0 reach row 2. Key_Enter is the keypad key, while the test above uses
  // Key_Return.
  QTest::keyClick(dialog_->list(), Qt::Key_Enter);
  EXPECT_EQ(dialog_->chosen(), std::optional<std::string>("cand-3"));
}

TEST_F(ChoiceDialogTest, DoubleClickTakesTheRowUnderThePointer) {
  open(three_options());
  // The first click of a double click selects the row under the pointer.
  QTest::mouseClick(dialog_->list()->viewport(), Qt::LeftButton, {}, row_centre(1));
  QTest::mouseDClick(dialog_->list()->viewport(), Qt::LeftButton, {}, row_centre(1));
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->chosen(), std::optional<std::string>("cand-2"));
}

// Escape goes to the list and to the dialog itself, because QDialog closes on Escape by default
// and here it must stay open. Return on the cancel button must not press it either.
TEST_F(ChoiceDialogTest, NoKeyCancelsAndReturnOnAButtonPressesNothing) {
  open(three_options());
  QTest::keyClick(dialog_->list(), Qt::Key_Escape);
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  QTest::keyClick(dialog_->cancel_button(), Qt::Key_Return);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->chosen().has_value());
}

TEST_F(ChoiceDialogTest, CancelButtonAndCloseButtonGiveNothing) {
  for (const bool by_close_button : {false, true}) {
    SCOPED_TRACE(by_close_button ? "window close button" : "Ακύρωση");
    open(three_options());
    if (by_close_button) {
      dialog_->close();
    } else {
      dialog_->cancel_button()->click();
    }
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog_->chosen().has_value());
  }
}

TEST_F(ChoiceDialogTest, EmptyListAcceptsNothingAndOnlyCancelEndsIt) {
  open({});
  EXPECT_EQ(dialog_->list()->count(), 0);
  QTest::keyClick(dialog_->list(), Qt::Key_Return);
  // With no row to take, Return and the accept button must both leave the dialog open.
  dialog_->accept_button()->click();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->chosen().has_value());
  dialog_->cancel_button()->click();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->chosen().has_value());
}

TEST_F(ChoiceDialogTest, AcceptButtonTakesTheRowClicked) {
  open(three_options());
  // Row 2 is not the preselected one, so "cand-3" shows that the click moved the choice.
  QTest::mouseClick(dialog_->list()->viewport(), Qt::LeftButton, {}, row_centre(2));
  dialog_->accept_button()->click();
  EXPECT_EQ(dialog_->chosen(), std::optional<std::string>("cand-3"));
}

TEST(RunChoiceDialog, IsModalWithTheKeyboardOnTheList) {
  QWidget owner;
  owner.setGeometry(50, 50, 800, 600);
  owner.show();
  UiPrompt prompt("choice", "Τύπος δήλωσης", "Ποια δήλωση είναι;",
                  {{"Θεωρητικά μαθήματα", "theory"}, {"Πρακτικά μαθήματα", "practice"}});
  bool modal = false;
  bool focus_on_list = false;
  // Queued before the blocking call, the timer fires inside the dialog's own event loop. Down
  // moves from row 0 to row 1, and Return ends the loop with "practice".
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<ChoiceDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    modal = dialog->isModal();
    // focusWidget() names the child that holds the focus within the window, even if the desktop
    // has not made that window active.
    focus_on_list = dialog->focusWidget() == dialog->list();
    QTest::keyClick(dialog->list(), Qt::Key_Down);
    QTest::keyClick(dialog->list(), Qt::Key_Return);
  });
  const std::optional<std::string> chosen = run_choice_dialog(&owner, prompt);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(focus_on_list) << "the keyboard goes to the list";
  EXPECT_EQ(chosen, std::optional<std::string>("practice"));
}

}  // namespace
}  // namespace velmora::app
