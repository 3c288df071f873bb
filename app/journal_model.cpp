/*
 * Presents a vector of run records to Qt's views as a flat, read-only table. set_runs() replaces
 * the whole vector inside a model reset, and data() and headerData() turn records and column
 * numbers into Greek text on demand. The Column enum ties the two switches together: a new column
 * needs a case in both.
 */
#include "app/journal_model.h"

#include <QDateTime>
#include <QFileInfo>

namespace velmora::app {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The time point's count is taken as milliseconds since the epoch and shown in local time; seconds
// are dropped, so 09:05:59 shows as 09:05.
QString local_time(journal::TimePoint at) {
  return QDateTime::fromMSecsSinceEpoch(at.time_since_epoch().count())
      .toLocalTime()
      .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

}  // namespace

QString declaration_type_label(journal::DeclarationType type) {
  switch (type) {
    case journal::DeclarationType::theory:
      return QStringLiteral("Θεωρητικά μαθήματα");
    case journal::DeclarationType::practice:
      return QStringLiteral("Πρακτικά μαθήματα");
    case journal::DeclarationType::unknown:
      break;
  }
  return {};
}

// The reset makes attached views drop their selection and read the rows again. Pointers from
// run_at() into the old records end here.
void JournalModel::set_runs(std::vector<journal::RunRecord> runs) {
  beginResetModel();
  runs_ = std::move(runs);
  endResetModel();
}

const journal::RunRecord* JournalModel::run_at(int row) const {
  if (row < 0 || row >= static_cast<int>(runs_.size())) return nullptr;
  return &runs_[static_cast<std::size_t>(row)];
}

// Cells have no children: for a valid parent the count must be 0, or a view could take the table
// for a tree.
int JournalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(runs_.size());
}

int JournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  // Past this check the index belongs to this model and its row and column are in range, which the
  // unchecked vector access below relies on.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const journal::RunRecord& run = runs_[static_cast<std::size_t>(index.row())];
  if (role == RUN_ID_ROLE) return QVariant::fromValue<qlonglong>(run.id);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case started_column:
      return local_time(run.started_at);
    case declaration_column:
      return text(run.declaration_name);
    case surname_column:
      return text(run.surname);
    case tax_number_column:
      return text(run.tax_number);
    case type_column:
      return declaration_type_label(run.declaration_type);
    case outcome_column:
      return QString::fromUtf8(journal::outcome_label(run.outcome).data(),
                               static_cast<qsizetype>(journal::outcome_label(run.outcome).size()));
    case failure_column:
      // A stage "upload" with the message "no answer" shows as "upload: no answer"; without a
      // stage the message stands alone, with no leading colon.
      if (run.failure_stage.empty()) return text(run.failure_message);
      return QStringLiteral("%1: %2").arg(text(run.failure_stage), text(run.failure_message));
    case certified_column:
      // The name in the cell, the whole path when the pointer rests on it.
      if (role == Qt::ToolTipRole) return text(run.certified_path);
      return QFileInfo(text(run.certified_path)).fileName();
    default:
      break;
  }
  return {};
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case started_column:
      return QStringLiteral("Έναρξη");
    case declaration_column:
      return QStringLiteral("Δήλωση");
    case surname_column:
      return QStringLiteral("Επώνυμο");
    case tax_number_column:
      return QStringLiteral("Α.Φ.Μ.");
    case type_column:
      return QStringLiteral("Είδος");
    case outcome_column:
      return QStringLiteral("Αποτέλεσμα");
    case failure_column:
      return QStringLiteral("Σφάλμα");
    case certified_column:
      return QStringLiteral("Βεβαιωμένο PDF");
    default:
      break;
  }
  return {};
}

}  // namespace velmora::app
