/*
 * Shows the journal's runs in a table that the filter boxes narrow, and acts on the selected row
 * or on the rows shown. A change in a filter calls refresh(), which builds a RunFilter, queries
 * the journal and hands the records to the model; the model's reset then brings the buttons up to
 * date through update_buttons(). Opening files, dialogs, new uploads and the number of days kept
 * go out through the HistoryServices callbacks, so the view itself starts no run. Without a
 * journal the view is still built, but with an empty table and its controls disabled.
 */
#include "app/history_view.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "journal/csv_export.h"
#include "webdriver/path_text.h"

namespace velmora::app {

namespace {

// The earliest date of the date boxes stands for "no limit" and shows as a dash.
const QDate NO_DATE(2000, 1, 1);

QString path_text(const std::filesystem::path& path) {
  return QString::fromStdString(webdriver::path_text(path));
}

// startOfDay() is the first moment of that day in the computer's time zone, so the filters follow
// the clerk's calendar and not UTC. In a zone two hours ahead of UTC, 05/03/2024 becomes 22:00 UTC
// on 04/03/2024.
journal::TimePoint local_midnight(const QDate& date) {
  return journal::TimePoint(std::chrono::milliseconds(date.startOfDay().toMSecsSinceEpoch()));
}

// Qt shows the special value text while the box stands at its minimum, so the minimum, the start
// value and NO_DATE have to be the same date. As a result 01/01/2000 itself cannot be used as a
// limit.
QDateEdit* date_box() {
  auto* box = new QDateEdit;
  box->setCalendarPopup(true);
  box->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  box->setMinimumDate(NO_DATE);
  box->setSpecialValueText(QStringLiteral("—"));
  box->setDate(NO_DATE);
  return box;
}

}  // namespace

// No certified path means there is nothing to upload, whatever the outcome says. The switch has no
// default, so an Outcome added later gives false, and a compiler that checks enum switches can
// point here.
bool offers_upload_again(const journal::RunRecord& run) {
  if (run.certified_path.empty()) return false;
  switch (run.outcome) {
    case journal::Outcome::certified_only:
    case journal::Outcome::upload_declined:
    case journal::Outcome::failed:
    case journal::Outcome::stopped:
    case journal::Outcome::interrupted:
      return true;
    case journal::Outcome::running:
    case journal::Outcome::uploaded:
      break;
  }
  return false;
}

HistoryView::HistoryView(std::shared_ptr<journal::Journal> journal, HistoryServices services,
                         int keep_days, QWidget* parent)
    : QWidget(parent), journal_(std::move(journal)), services_(std::move(services)) {
  setWindowTitle(QStringLiteral("Ιστορικό"));
  auto* layout = new QVBoxLayout(this);

  auto* filters = new QGridLayout;
  surname_filter_ = new QLineEdit;
  tax_number_filter_ = new QLineEdit;
  file_name_filter_ = new QLineEdit;
  from_date_ = date_box();
  until_date_ = date_box();
  filters->addWidget(new QLabel(QStringLiteral("Επώνυμο")), 0, 0);
  filters->addWidget(surname_filter_, 0, 1);
  filters->addWidget(new QLabel(QStringLiteral("Α.Φ.Μ.")), 0, 2);
  filters->addWidget(tax_number_filter_, 0, 3);
  filters->addWidget(new QLabel(QStringLiteral("Αρχείο")), 0, 4);
  filters->addWidget(file_name_filter_, 0, 5);
  filters->addWidget(new QLabel(QStringLiteral("Από")), 1, 0);
  filters->addWidget(from_date_, 1, 1);
  filters->addWidget(new QLabel(QStringLiteral("Έως")), 1, 2);
  filters->addWidget(until_date_, 1, 3);
  layout->addLayout(filters);

  model_ = new JournalModel(this);
  table_ = new QTableView;
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 1);

  auto* actions = new QHBoxLayout;
  open_pdf_button_ = new QPushButton(QStringLiteral("Άνοιγμα PDF"));
  open_folder_button_ = new QPushButton(QStringLiteral("Άνοιγμα φακέλου"));
  upload_button_ = new QPushButton(QStringLiteral("Μεταφόρτωση στον μαθητή"));
  export_button_ = new QPushButton(QStringLiteral("Εξαγωγή CSV…"));
  clear_button_ = new QPushButton(QStringLiteral("Διαγραφή ιστορικού"));
  for (QPushButton* button :
       {open_pdf_button_, open_folder_button_, upload_button_, export_button_, clear_button_})
    actions->addWidget(button);
  actions->addStretch(1);
  layout->addLayout(actions);

  auto* keeping = new QHBoxLayout;
  keep_days_ = new QSpinBox;
  keep_days_->setRange(MIN_HISTORY_DAYS, MAX_HISTORY_DAYS);
  // Set before valueChanged is connected below, so the starting value is not reported as a change
  // made by the clerk. A value outside the range is pulled to its nearest end.
  keep_days_->setValue(keep_days);
  keep_days_->setSuffix(QStringLiteral(" ημέρες"));
  keeping->addWidget(new QLabel(QStringLiteral("Διατήρηση ιστορικού")));
  keeping->addWidget(keep_days_);
  keeping->addStretch(1);
  layout->addLayout(keeping);

  message_label_ = new QLabel;
  message_label_->setWordWrap(true);
  message_label_->setTextFormat(Qt::PlainText);
  layout->addWidget(message_label_);

  for (QLineEdit* box : {surname_filter_, tax_number_filter_, file_name_filter_})
    connect(box, &QLineEdit::textChanged, this, [this] { refresh(); });
  for (QDateEdit* box : {from_date_, until_date_})
    connect(box, &QDateEdit::dateChanged, this, [this] { refresh(); });
  // The selection model has to be the one setModel() created above: another model set later would
  // bring a new one that this connection does not follow.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { update_buttons(); });
  // A reset drops the selection without a selectionChanged signal, so the buttons need this second
  // trigger; it also follows the row count for the export button.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { update_buttons(); });
  connect(open_pdf_button_, &QPushButton::clicked, this, [this] { open_pdf(); });
  connect(open_folder_button_, &QPushButton::clicked, this, [this] { open_folder(); });
  connect(upload_button_, &QPushButton::clicked, this, [this] {
    if (const journal::RunRecord* run = selected_run();
        run != nullptr && offers_upload_again(*run) && services_.upload_again)
      services_.upload_again(*run);
  });
  connect(export_button_, &QPushButton::clicked, this, [this] { export_shown(); });
  connect(clear_button_, &QPushButton::clicked, this, [this] { clear_history(); });
  connect(keep_days_, &QSpinBox::valueChanged, this, [this](int days) {
    if (services_.keep_days_changed) services_.keep_days_changed(days);
  });

  if (!journal_) {
    message_label_->setText(QStringLiteral(
        "Το ιστορικό δεν είναι διαθέσιμο· δείτε το αρχείο καταγραφής του κύριου παραθύρου."));
    // The three buttons that act on a row are not in this list: refresh() below leaves the table
    // empty, and update_buttons() then disables them for want of a selected run.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             surname_filter_, tax_number_filter_, file_name_filter_, from_date_, until_date_,
             table_, export_button_, clear_button_, keep_days_})
      widget->setEnabled(false);
  }
  refresh();
}

// Texts are trimmed and go into the filter even when empty; a date box on its dash leaves its
// bound unset. An end date of 05/03/2024 sets the bound to 00:00 on 06/03/2024, so a run of 23:50
// on the 5th lies inside it.
journal::RunFilter HistoryView::filter() const {
  journal::RunFilter filter;
  filter.surname = surname_filter_->text().trimmed().toStdString();
  filter.tax_number = tax_number_filter_->text().trimmed().toStdString();
  filter.file_name = file_name_filter_->text().trimmed().toStdString();
  if (from_date_->date() != NO_DATE) filter.started_from = local_midnight(from_date_->date());
  // The end date counts whole: runs up to its midnight.
  if (until_date_->date() != NO_DATE)
    filter.started_until = local_midnight(until_date_->date().addDays(1));
  return filter;
}

// A failed query empties the table instead of leaving rows that no longer match the filters.
// set_runs() replaces the model's records, so a pointer from selected_run() must not be kept
// across this call.
void HistoryView::refresh() {
  if (!journal_) {
    model_->set_runs({});
    return;
  }
  journal::Result<std::vector<journal::RunRecord>> runs = journal_->query(filter());
  if (!runs) {
    message_label_->setText(QString::fromStdString(runs.error().message));
    model_->set_runs({});
    return;
  }
  model_->set_runs(std::move(runs).value());
}

const journal::RunRecord* HistoryView::selected_run() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  return model_->run_at(rows.front().row());
}

void HistoryView::set_upload_allowed(bool allowed) {
  upload_allowed_ = allowed;
  update_buttons();
}

void HistoryView::update_buttons() {
  const journal::RunRecord* run = selected_run();
  const bool certified = run != nullptr && !run->certified_path.empty();
  open_pdf_button_->setEnabled(certified);
  open_folder_button_->setEnabled(certified);
  upload_button_->setEnabled(upload_allowed_ && run != nullptr && offers_upload_again(*run));
  export_button_->setEnabled(journal_ != nullptr && model_->rowCount() > 0);
}

void HistoryView::open_pdf() {
  const journal::RunRecord* run = selected_run();
  if (run == nullptr || run->certified_path.empty()) return;
  // A copy, because the record lies in the model's rows and a refresh while a dialog is open would
  // replace them.
  const std::filesystem::path file = run->certified_path;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    services_.dialogs->show_error(
        this, QStringLiteral("Το αρχείο δεν βρέθηκε"),
        QStringLiteral("Το βεβαιωμένο PDF «%1» δεν υπάρχει πια σε αυτή τη θέση.")
            .arg(path_text(file)));
    return;
  }
  if (!services_.open_file || !services_.open_file(file)) {
    services_.dialogs->show_error(
        this, QStringLiteral("Το αρχείο δεν άνοιξε"),
        QStringLiteral("Το αρχείο «%1» δεν μπόρεσε να ανοίξει. Ανοίξτε το από τη διαχείριση "
                       "αρχείων.")
            .arg(path_text(file)));
  }
}

void HistoryView::open_folder() {
  const journal::RunRecord* run = selected_run();
  if (run == nullptr || run->certified_path.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(run->certified_path).parent_path();
  if (!services_.open_folder || !services_.open_folder(folder)) {
    services_.dialogs->show_error(
        this, QStringLiteral("Ο φάκελος δεν άνοιξε"),
        QStringLiteral("Ο φάκελος «%1» δεν μπόρεσε να ανοίξει. Ανοίξτε τον από τη διαχείριση "
                       "αρχείων.")
            .arg(path_text(folder)));
  }
}

// The rows exported are those the filters left in the model. `runs` refers to the model's own
// vector, so the file and the count in the message follow what it holds after the dialog closes.
void HistoryView::export_shown() {
  const std::vector<journal::RunRecord>& runs = model_->runs();
  if (runs.empty()) return;
  const std::optional<QString> target =
      services_.dialogs->save_file(this, QStringLiteral("Εξαγωγή ιστορικού"),
                                   path_text(services_.export_folder / "istoriko-velmora.csv"),
                                   {QStringLiteral("Αρχεία CSV (*.csv)")});
  if (!target) return;
  const std::string csv = journal::export_csv(runs);
  // QSaveFile writes to a temporary file and puts it in place at commit(). A failed open or a
  // short write stops the chain before that, so an existing file of that name stays as it was.
  QSaveFile file(*target);
  const bool written =
      file.open(QIODevice::WriteOnly) &&
      file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) &&
      file.commit();
  if (!written) {
    services_.dialogs->show_error(
        this, QStringLiteral("Αποτυχία εξαγωγής"),
        QStringLiteral("Το αρχείο «%1» δεν μπόρεσε να γραφτεί.").arg(*target));
    return;
  }
  message_label_->setText(
      QStringLiteral("Εξήχθησαν %1 εκτελέσεις στο «%2».").arg(runs.size()).arg(*target));
}

void HistoryView::clear_history() {
  if (!journal_) return;
  if (!services_.dialogs->ask_yes_no(
          this, QStringLiteral("Διαγραφή ιστορικού"),
          QStringLiteral("Να διαγραφεί όλο το ιστορικό εκτελέσεων από αυτόν τον υπολογιστή; Τα "
                         "βεβαιωμένα PDF μένουν στη θέση τους.")))
    return;
  // Success and failure both end in refresh(), so the table shows what the journal holds now; if
  // that query fails too, its message replaces this one.
  const journal::Result<std::int64_t> cleared = journal_->clear();
  message_label_->setText(cleared ? QStringLiteral("Το ιστορικό διαγράφηκε.")
                                  : QString::fromStdString(cleared.error().message));
  refresh();
}

}  // namespace velmora::app
