/*
 * Asks the user to pick one of a prompt's options and gives back that option's value. The
 * constructor fills the list and, in step with it, values_; accept_selection maps the selected row
 * back to its value in chosen_, while cancelling or closing the window empties chosen_.
 * run_choice_dialog reads chosen_ after the modal loop ends, so the dialog's result code plays no
 * part. Key presses in the list pass through eventFilter first, and those that reach the dialog
 * itself go to keyPressEvent.
 */
#include "app/choice_dialog.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace velmora::app {

namespace {

QFont ui_font(int points, bool bold) {
  QFont font(QStringLiteral("Segoe UI"), points);
  font.setStyleHint(QFont::SansSerif);
  font.setBold(bold);
  return font;
}

bool is_return(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

ChoiceDialog::ChoiceDialog(QWidget* owner, const automation::UiPrompt& prompt) : QDialog(owner) {
  setWindowTitle(QString::fromStdString(prompt.title));
  setSizeGripEnabled(true);
  setMinimumSize(640, 320);

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(18, 18, 18, 18);
  frame->setSpacing(0);

  message_ = new QLabel(QString::fromStdString(prompt.message), this);
  message_->setFont(ui_font(10, true));
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  frame->addWidget(message_);
  frame->addSpacing(12);

  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFont(ui_font(10, false));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->installEventFilter(this);
  for (const automation::PromptOption& option : prompt.options) {
    list_->addItem(QString::fromStdString(option.label));
    // Row i of the list and values_[i] belong together, so the list must not be sorted or changed
    // without values_.
    values_.push_back(option.value);
  }
  // Without options nothing is selected, accept_selection does nothing, and only cancelling or
  // closing ends the dialog.
  if (!values_.empty()) list_->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
  frame->addWidget(list_, 1);
  frame->addSpacing(14);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  accept_button_ = new QPushButton(QStringLiteral("Επιλογή"), this);
  cancel_button_ = new QPushButton(QStringLiteral("Ακύρωση"), this);
  // Return belongs to the list alone: no button is pressed by it.
  for (QPushButton* button : {accept_button_, cancel_button_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  buttons->addWidget(accept_button_);
  buttons->addWidget(cancel_button_);
  buttons->addStretch(1);
  frame->addLayout(buttons);

  connect(accept_button_, &QPushButton::clicked, this, [this] { accept_selection(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    list_->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    accept_selection();
  });
}

void ChoiceDialog::accept_selection() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->row(selected.front());
  if (row < 0 || static_cast<std::size_t>(row) >= values_.size()) return;
  chosen_ = values_[static_cast<std::size_t>(row)];
  QDialog::accept();
}

void ChoiceDialog::cancel() {
  chosen_.reset();
  QDialog::reject();
}

void ChoiceDialog::place_over_owner() {
  adjustSize();
  // The owner may be a child widget, whose geometry is relative to its parent; its window's
  // geometry is in screen coordinates, as move() expects here.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (owner == nullptr) return;
  const QRect area = owner->geometry();
  // An owner at x 100 and 1000 wide puts a 640 wide dialog at 280; with an owner 500 wide the
  // offset would be -70, so it becomes 0 and x stays 100.
  const int x = area.x() + std::max(0, (area.width() - width()) / 2);
  const int y = area.y() + std::max(0, (area.height() - height()) / 2);
  move(x, y);
}

bool ChoiceDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      is_return(static_cast<QKeyEvent*>(event))) {
    accept_selection();
    // True ends the event here: neither the list nor the dialog sees this Return.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ChoiceDialog::keyPressEvent(QKeyEvent* event) {
  // Not QDialog's handling: Escape would cancel and Return would press a button.
  if (event->key() == Qt::Key_Escape || is_return(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChoiceDialog::closeEvent(QCloseEvent* event) {
  chosen_.reset();
  QDialog::closeEvent(event);
}

std::optional<std::string> run_choice_dialog(QWidget* owner, const automation::UiPrompt& prompt) {
  ChoiceDialog dialog(owner, prompt);
  // Must precede show(): a change of modality has no effect on a window already visible.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.place_over_owner();
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  dialog.list()->setFocus(Qt::OtherFocusReason);
  dialog.exec();
  return dialog.chosen();
}

}  // namespace velmora::app
