#pragma once
// The dialog of a "choice" prompt: the question above a list of rows and the buttons
// "Επιλογή" and "Ακύρωση". The first row starts selected; Return in the list, a double click on
// a row or "Επιλογή" accept the selected row; "Ακύρωση" and the window's close button cancel.
// No key cancels, so a stray Escape never throws away the user's question.

#include <QDialog>
#include <optional>
#include <string>

#include "automation/ui_prompt.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace velmora::app {

class ChoiceDialog : public QDialog {
 public:
  ChoiceDialog(QWidget* owner, const automation::UiPrompt& prompt);

  // The chosen row's value once accepted; nothing before, or after a cancel.
  const std::optional<std::string>& chosen() const { return chosen_; }

  // Centres the dialog on its owner (never above or left of the owner's top-left corner).
  void place_over_owner();

  QListWidget* list() const { return list_; }
  QLabel* message_label() const { return message_; }
  QPushButton* accept_button() const { return accept_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

  void accept_selection();
  void cancel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::vector<std::string> values_;
  std::optional<std::string> chosen_;
  QLabel* message_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* accept_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// Shows the dialog modally over `owner` and returns the chosen value, or nothing.
std::optional<std::string> run_choice_dialog(QWidget* owner, const automation::UiPrompt& prompt);

}  // namespace velmora::app
