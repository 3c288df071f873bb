/*
 * Puts a run's prompts to the clerk, writes the answers back, and supplies the Qt dialogs used for
 * it. answer_prompt picks a dialog by the prompt's kind and reaches it only through the Dialogs
 * interface, so scripted dialogs take the same path as real ones. QtDialogs shows modal dialogs
 * that return once the clerk is done with them, so they belong on the thread that runs the window.
 * Cancelling is an ordinary return value here, not an error.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "app/choice_dialog.h"
#include "app/form_text.h"

namespace velmora::app {

const QStringList& pdf_filters() {
  // Qt's "*.*" hides files without a dot outside Windows; "*" lists every file everywhere.
  static const QStringList filters = {QStringLiteral("Αρχεία PDF (*.pdf)"),
                                      QStringLiteral("Όλα τα αρχεία (*)")};
  return filters;
}

// std::monostate stands for "no answer" and is also what an unknown kind gets. Completion must be
// signalled only after this returns, or the waiting side could read a response not yet written.
void answer_prompt(Dialogs& dialogs, QWidget* owner, automation::UiPrompt& prompt,
                   const QString& download_directory) {
  const QString title = QString::fromStdString(prompt.title);
  const QString message = QString::fromStdString(prompt.message);
  if (prompt.kind == "yes_no") {
    prompt.response = dialogs.ask_yes_no(owner, title, message);
  } else if (prompt.kind == "choice") {
    if (std::optional<std::string> value = dialogs.ask_choice(owner, prompt)) {
      prompt.response = std::move(*value);
    } else {
      prompt.response = std::monostate{};
    }
  } else if (prompt.kind == "text") {
    // OK on an empty box yields an empty string, which is a real answer; only cancelling leads to
    // std::monostate.
    if (std::optional<QString> text =
            dialogs.ask_text(owner, title, message, QString::fromStdString(prompt.initial))) {
      prompt.response = utf8(*text);
    } else {
      prompt.response = std::monostate{};
    }
  } else if (prompt.kind == "file") {
    // The file dialog has room for the title only, so the message is shown first in a box of its
    // own.
    dialogs.show_information(owner, title, message);
    const std::optional<QString> path =
        dialogs.open_file(owner, title, download_directory, pdf_filters());
    // Cancelling gives an empty string here, not std::monostate as for choice and text. Qt returns
    // paths with forward slashes; on Windows C:/a/b.pdf becomes C:\a\b.pdf.
    prompt.response = path ? utf8(QDir::toNativeSeparators(*path)) : std::string();
  } else {
    prompt.response = std::monostate{};
  }
}

namespace {

// Message texts quote what the services and files say (a notice, a file name): shown as they
// are, never read as markup that could restyle the box or turn into a link.
int plain_message(QMessageBox::Icon icon, QWidget* owner, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, buttons, owner);
  box.setTextFormat(Qt::PlainText);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  return box.exec();
}

}  // namespace

void QtDialogs::show_error(QWidget* owner, const QString& title, const QString& text) {
  plain_message(QMessageBox::Critical, owner, title, text, QMessageBox::Ok);
}

void QtDialogs::show_information(QWidget* owner, const QString& title, const QString& text) {
  plain_message(QMessageBox::Information, owner, title, text, QMessageBox::Ok);
}

// Enter answers Yes, the default button. Escape or closing the box counts as No, so the comparison
// gives false.
bool QtDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
  return plain_message(QMessageBox::Question, owner, title, text,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* owner, const QString& title,
                                           const QString& question, const QString& initial) {
  // The returned text is empty both on cancel and on an empty entry; only this flag tells them
  // apart.
  bool ok = false;
  QString text = QInputDialog::getText(owner, title, question, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> QtDialogs::open_file(QWidget* owner, const QString& title,
                                            const QString& directory, const QStringList& filters) {
  // Qt expects several filters in one string, parted by ";;".
  const QString path = QFileDialog::getOpenFileName(owner, title, directory, filters.join(";;"));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

QStringList QtDialogs::open_files(QWidget* owner, const QString& title, const QString& directory,
                                  const QStringList& filters) {
  return QFileDialog::getOpenFileNames(owner, title, directory, filters.join(";;"));
}

std::optional<std::string> QtDialogs::ask_choice(QWidget* owner,
                                                 const automation::UiPrompt& prompt) {
  return run_choice_dialog(owner, prompt);
}

std::optional<QString> QtDialogs::save_file(QWidget* owner, const QString& title,
                                            const QString& suggested, const QStringList& filters) {
  const QString path = QFileDialog::getSaveFileName(owner, title, suggested, filters.join(";;"));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<int> QtDialogs::ask_option(QWidget* owner, const QString& title, const QString& text,
                                         const QStringList& buttons) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
  box.setTextFormat(Qt::PlainText);
  std::vector<QAbstractButton*> added;
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    // Qt lets Escape and closing the box press the sole RejectRole button. With three buttons the
    // roles are accept, accept, reject, so Escape reports index 2.
    const bool cancels = i + 1 == buttons.size();
    added.push_back(
        box.addButton(buttons[i], cancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  // The cast holds because addButton with a text and a role creates a QPushButton. Enter then
  // picks the first option.
  if (!added.empty()) box.setDefaultButton(static_cast<QPushButton*>(added.front()));
  box.exec();
  for (std::size_t i = 0; i < added.size(); ++i) {
    // For buttons added by text, exec()'s result does not identify the one pressed, so the
    // pointers are compared while the box still owns them.
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  }
  // Reached when the pressed button is not one of ours, as with an empty list, where Qt adds its
  // own OK.
  return std::nullopt;
}

}  // namespace velmora::app
