#include "app/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "app/choice_dialog.h"

namespace velmora::app {

void QtDialogs::show_error(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::critical(owner, title, text);
}

void QtDialogs::show_information(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::information(owner, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
  return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* owner, const QString& title,
                                           const QString& question, const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(owner, title, question, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> QtDialogs::open_file(QWidget* owner, const QString& title,
                                            const QString& directory, const QStringList& filters) {
  const QString path = QFileDialog::getOpenFileName(owner, title, directory, filters.join(";;"));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<std::string> QtDialogs::ask_choice(QWidget* owner,
                                                 const automation::UiPrompt& prompt) {
  return run_choice_dialog(owner, prompt);
}

}  // namespace velmora::app
