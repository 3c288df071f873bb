#pragma once
// "Ιστορικό": the journal's runs, newest first, with filters by surname, tax number, file name
// and dates; opening a certified PDF or its folder; the shown rows as CSV; how long rows are
// kept; clearing the history; and a new upload of a certified PDF whose upload is missing.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/dialogs.h"
#include "app/journal_model.h"
#include "journal/journal.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace velmora::app {

struct HistoryServices {
  std::shared_ptr<Dialogs> dialogs;
  // Open a file or a folder with the desktop; false when it could not.
  std::function<bool(const std::filesystem::path&)> open_file;
  std::function<bool(const std::filesystem::path&)> open_folder;
  // The clerk changed how many days rows are kept.
  std::function<void(int)> keep_days_changed;
  // "Μεταφόρτωση στον μαθητή" on a row that offers it.
  std::function<void(const journal::RunRecord&)> upload_again;
  // Where the CSV is offered to be saved first.
  std::filesystem::path export_folder;
};

// A certified PDF whose upload to the candidate did not happen (declined, failed, stopped or
// cut short) can be uploaded again without certifying it again.
bool offers_upload_again(const journal::RunRecord& run);

class HistoryView final : public QWidget {
 public:
  // `journal` may be nothing: the view then says there is no history.
  HistoryView(std::shared_ptr<journal::Journal> journal, HistoryServices services, int keep_days,
              QWidget* parent = nullptr);

  // Reads the journal again with the filters shown.
  void refresh();
  // The run selected, or nothing.
  const journal::RunRecord* selected_run() const;
  // Allowed while no run is active.
  void set_upload_allowed(bool allowed);

  JournalModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QLineEdit* surname_filter() const { return surname_filter_; }
  QLineEdit* tax_number_filter() const { return tax_number_filter_; }
  QLineEdit* file_name_filter() const { return file_name_filter_; }
  QDateEdit* from_date() const { return from_date_; }
  QDateEdit* until_date() const { return until_date_; }
  QSpinBox* keep_days() const { return keep_days_; }
  QPushButton* open_pdf_button() const { return open_pdf_button_; }
  QPushButton* open_folder_button() const { return open_folder_button_; }
  QPushButton* upload_button() const { return upload_button_; }
  QPushButton* export_button() const { return export_button_; }
  QPushButton* clear_button() const { return clear_button_; }
  QLabel* message_label() const { return message_label_; }

 private:
  journal::RunFilter filter() const;
  void update_buttons();
  void open_pdf();
  void open_folder();
  void export_shown();
  void clear_history();

  std::shared_ptr<journal::Journal> journal_;
  HistoryServices services_;
  bool upload_allowed_ = true;
  JournalModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QLineEdit* surname_filter_ = nullptr;
  QLineEdit* tax_number_filter_ = nullptr;
  QLineEdit* file_name_filter_ = nullptr;
  QDateEdit* from_date_ = nullptr;
  QDateEdit* until_date_ = nullptr;
  QSpinBox* keep_days_ = nullptr;
  QPushButton* open_pdf_button_ = nullptr;
  QPushButton* open_folder_button_ = nullptr;
  QPushButton* upload_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QLabel* message_label_ = nullptr;
};

}  // namespace velmora::app
