/*
 * Holds the queue's rows and presents them to a Qt table view, which reads them through data and
 * flags and edits them through setData. A row comes in through add, still being read and closed to
 * editing; set_read or set_read_failed then ends the reading. Reading results find their row by
 * id, since rows may move or go meanwhile, whereas run outcomes use the row number. While locked_
 * is set, cells cannot be edited and rows cannot be removed, moved or cleared. Changes to
 * displayed values are announced with Qt's signals, without which a view would keep showing old
 * data.
 */
#include "app/declaration_queue_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "automation/run_events.h"
#include "webdriver/path_text.h"

namespace velmora::app {

QString DeclarationQueueModel::type_label(const std::string& type) {
  if (type == "theory") return QStringLiteral("Θεωρητικά");
  if (type == "practice") return QStringLiteral("Πρακτικά");
  return QStringLiteral("Επιλέξτε είδος…");
}

int DeclarationQueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeclarationQueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count;
}

QVariant DeclarationQueueModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case file_column:
      return QStringLiteral("Αρχείο");
    case surname_column:
      return QStringLiteral("Επώνυμο");
    case tax_column:
      return QStringLiteral("Α.Φ.Μ.");
    case type_column:
      return QStringLiteral("Είδος δήλωσης");
    case journal_column:
      return QStringLiteral("Ιστορικό");
    case state_column:
      return QStringLiteral("Κατάσταση");
    default:
      return {};
  }
}

QVariant DeclarationQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const QueueRow& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    switch (index.column()) {
      case file_column:
        return QString::fromStdString(webdriver::path_text(row.pdf.filename()));
      case surname_column:
        return row.surname;
      case tax_column:
        return row.tax_number;
      case type_column:
        // The editor gets the stored code, such as theory, which setData accepts back; the Greek
        // label is for display only.
        if (role == Qt::EditRole) return QString::fromStdString(row.declaration_type);
        if (row.reading) return QString();
        return type_label(row.declaration_type) +
               (row.type_guessed ? QStringLiteral(" (από το κείμενο)") : QString());
      case journal_column:
        return row.journal_note;
      case state_column:
        return row.state;
      default:
        return {};
    }
  }
  if (role == Qt::ToolTipRole) {
    if (index.column() == file_column) return QString::fromStdString(webdriver::path_text(row.pdf));
    if (index.column() == journal_column || index.column() == state_column)
      return index.column() == journal_column ? row.journal_note : row.state;
  }
  if (role == Qt::ForegroundRole) {
    // The same red as a failed run marks a row still without a type, but only once its reading has
    // ended.
    if (index.column() == type_column && !row.reading && row.declaration_type.empty())
      return QBrush(QColor(0xb4, 0x23, 0x18));
    if (index.column() == state_column && row.outcome) {
      switch (*row.outcome) {
        case automation::DeclarationOutcome::uploaded:
          return QBrush(QColor(0x16, 0x65, 0x34));
        case automation::DeclarationOutcome::failed:
          return QBrush(QColor(0xb4, 0x23, 0x18));
        default:
          return QBrush(QColor(0x4b, 0x55, 0x63));
      }
    }
  }
  return {};
}

Qt::ItemFlags DeclarationQueueModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const QueueRow& row = rows_[static_cast<std::size_t>(index.row())];
  const bool editable_column = index.column() == surname_column || index.column() == tax_column ||
                               index.column() == type_column;
  // A row being read stays closed, so set_read cannot overwrite something the clerk typed
  // meanwhile.
  if (editable_column && !locked_ && !row.reading) flags |= Qt::ItemIsEditable;
  return flags;
}

bool DeclarationQueueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // flags repeats the checks of the index, the column, the lock and the reading, so an edit
  // committed after the queue was locked is refused.
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  QueueRow& row = rows_[static_cast<std::size_t>(index.row())];
  const QString text = value.toString().trimmed();
  switch (index.column()) {
    case surname_column:
      // Closing the editor without a change must not mark the surname as typed, which would lose
      // the source it was read from.
      if (text == row.surname) return true;
      row.surname = text;
      row.identity_source = automation::SOURCE_TYPED;
      break;
    case tax_column: {
      // Nine digits or nothing: a wrong tax number would pick the wrong candidate.
      QString digits = text;
      // With spaces removed, 123 456 789 is stored as 123456789; 12345678 is refused and the old
      // number stays, while an empty text clears it.
      digits.remove(QLatin1Char(' '));
      if (!digits.isEmpty() &&
          (digits.size() != 9 ||
           !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })))
        return false;
      row.tax_number = digits;
      break;
    }
    case type_column:
      if (text != QLatin1String("theory") && text != QLatin1String("practice")) return false;
      row.declaration_type = text.toStdString();
      row.type_guessed = false;
      break;
    default:
      return false;
  }
  changed(index.row());
  return true;
}

std::uint64_t DeclarationQueueModel::add(const std::filesystem::path& pdf,
                                         const QString& journal_note) {
  const int at = rowCount();
  beginInsertRows({}, at, at);
  QueueRow row;
  // Ids grow from 1 and are not used again, even after clear_rows, so a late result cannot land on
  // a newer row.
  row.id = next_id_++;
  row.pdf = pdf;
  row.journal_note = journal_note;
  row.state = QStringLiteral("Σε αναμονή για ανάγνωση…");
  rows_.push_back(std::move(row));
  endInsertRows();
  return rows_.back().id;
}

bool DeclarationQueueModel::contains(const std::filesystem::path& pdf) const {
  // Compares the paths as written: a/b.pdf and a/./b.pdf count as different.
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const QueueRow& row) { return row.pdf == pdf; });
}

void DeclarationQueueModel::set_locked(bool locked) {
  locked_ = locked;
  // The lock changes the flags of editable cells in any row, so the whole table is announced; an
  // empty one has no last row to name.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, column_count - 1));
}

void DeclarationQueueModel::remove(int row) {
  if (locked_ || row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void DeclarationQueueModel::move(int from, int to) {
  if (locked_ || from < 0 || to < 0 || from >= rowCount() || to >= rowCount() || from == to) return;
  // Qt counts the destination as the row before which the moved one goes.
  if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return;
  // With rows A B C D, move(0, 2) tells Qt 3, erases A and inserts it at 2, giving B C A D;
  // move(2, 0) tells Qt 0 and gives C A B D.
  QueueRow moved = std::move(rows_[static_cast<std::size_t>(from)]);
  rows_.erase(rows_.begin() + from);
  rows_.insert(rows_.begin() + to, std::move(moved));
  endMoveRows();
}

void DeclarationQueueModel::clear_rows() {
  if (locked_ || rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// The pointer leads into rows_ and is good only until a row is added, removed or moved.
QueueRow* DeclarationQueueModel::find(std::uint64_t id) {
  for (QueueRow& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

void DeclarationQueueModel::changed(int row) {
  emit dataChanged(index(row, 0), index(row, column_count - 1));
}

void DeclarationQueueModel::set_reading_line(std::uint64_t id, const QString& line) {
  QueueRow* row = find(id);
  // A progress line that comes after the reading ended must not replace its result, and one for a
  // removed row has nowhere to go.
  if (row == nullptr || !row->reading) return;
  row->state = line;
  changed(static_cast<int>(row - rows_.data()));
}

void DeclarationQueueModel::set_read(std::uint64_t id, const QString& surname,
                                     const QString& tax_number, const std::string& source,
                                     const std::string& declaration_type) {
  QueueRow* row = find(id);
  if (row == nullptr) return;
  row->reading = false;
  row->surname = surname;
  row->tax_number = tax_number;
  row->identity_source = source;
  row->declaration_type = declaration_type;
  row->type_guessed = !declaration_type.empty();
  // A missing surname is reported first, even when the type is missing too; the type still shows
  // in red in its own column.
  if (surname.isEmpty())
    row->state = QStringLiteral("Δεν αναγνωρίστηκε επώνυμο: συμπληρώστε το ή θα ερωτηθεί.");
  else if (declaration_type.empty())
    row->state = QStringLiteral("Επιλέξτε το είδος της δήλωσης.");
  else
    row->state = QStringLiteral("Έτοιμη.");
  changed(static_cast<int>(row - rows_.data()));
}

void DeclarationQueueModel::set_read_failed(std::uint64_t id, const QString& message) {
  QueueRow* row = find(id);
  if (row == nullptr) return;
  row->reading = false;
  row->state = message;
  changed(static_cast<int>(row - rows_.data()));
}

// The row number keeps its meaning while the model is locked: rows cannot be removed or moved
// then, and add only appends.
void DeclarationQueueModel::set_state(int row, const QString& state,
                                      std::optional<automation::DeclarationOutcome> outcome) {
  if (row < 0 || row >= rowCount()) return;
  rows_[static_cast<std::size_t>(row)].state = state;
  // The default outcome is none, so a plain progress text also takes back the colour of an earlier
  // outcome.
  rows_[static_cast<std::size_t>(row)].outcome = outcome;
  changed(row);
}

// No signal here: no column shows this path.
void DeclarationQueueModel::set_certified(int row, const std::filesystem::path& certified_pdf) {
  if (row < 0 || row >= rowCount()) return;
  rows_[static_cast<std::size_t>(row)].certified_pdf = certified_pdf;
}

}  // namespace velmora::app
