#pragma once
// The window's dialogs behind one small interface: message boxes, the yes/no question, the
// one-line text input, the file-open dialog and the choice dialog. Production shows Qt's
// dialogs; window tests answer them from a script.

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "automation/ui_prompt.h"

class QWidget;

namespace velmora::app {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void show_error(QWidget* owner, const QString& title, const QString& text) = 0;
  virtual void show_information(QWidget* owner, const QString& title, const QString& text) = 0;
  // True for Yes, false for No or a closed box.
  virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
  // The text as entered (possibly empty), or nothing when cancelled or closed.
  virtual std::optional<QString> ask_text(QWidget* owner, const QString& title,
                                          const QString& question, const QString& initial) = 0;
  // The chosen file's path, or nothing when cancelled. `filters` in Qt's "Name (*.ext)" form.
  virtual std::optional<QString> open_file(QWidget* owner, const QString& title,
                                           const QString& directory,
                                           const QStringList& filters) = 0;
  // Several files at once (the queue): the chosen paths, empty when cancelled. A dialog that
  // takes only one file offers open_file's.
  virtual QStringList open_files(QWidget* owner, const QString& title, const QString& directory,
                                 const QStringList& filters) {
    const std::optional<QString> one = open_file(owner, title, directory, filters);
    return one ? QStringList{*one} : QStringList{};
  }
  // The chosen row's value, or nothing when cancelled or closed.
  virtual std::optional<std::string> ask_choice(QWidget* owner,
                                                const automation::UiPrompt& prompt) = 0;
  // The path to write, or nothing when cancelled. `suggested` is the path offered first.
  virtual std::optional<QString> save_file(QWidget* owner, const QString& title,
                                           const QString& suggested,
                                           const QStringList& filters) = 0;
  // A question answered with one of `buttons` (the last one cancels): the index of the one
  // pressed, or nothing when the box was closed.
  virtual std::optional<int> ask_option(QWidget* owner, const QString& title, const QString& text,
                                        const QStringList& buttons) = 0;
};

// The file-open filters for a PDF: PDF files, then every file.
const QStringList& pdf_filters();

// Shows `prompt` with `dialogs` and writes its answer into `prompt.response` by its kind
// ("file" opens in `download_directory`); does not complete it.
void answer_prompt(Dialogs& dialogs, QWidget* owner, automation::UiPrompt& prompt,
                   const QString& download_directory);

class QtDialogs final : public Dialogs {
 public:
  void show_error(QWidget* owner, const QString& title, const QString& text) override;
  void show_information(QWidget* owner, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* owner, const QString& title, const QString& question,
                                  const QString& initial) override;
  std::optional<QString> open_file(QWidget* owner, const QString& title, const QString& directory,
                                   const QStringList& filters) override;
  QStringList open_files(QWidget* owner, const QString& title, const QString& directory,
                         const QStringList& filters) override;
  std::optional<std::string> ask_choice(QWidget* owner,
                                        const automation::UiPrompt& prompt) override;
  std::optional<QString> save_file(QWidget* owner, const QString& title, const QString& suggested,
                                   const QStringList& filters) override;
  std::optional<int> ask_option(QWidget* owner, const QString& title, const QString& text,
                                const QStringList& buttons) override;
};

}  // namespace velmora::app
