#pragma once
// The journal's rows as a table for the history view: one row per run, in the order given
// (the journal's query gives the newest first), read-only.

#include <QAbstractTableModel>
#include <vector>

#include "journal/journal.h"

namespace velmora::app {

class JournalModel final : public QAbstractTableModel {
 public:
  enum Column {
    started_column,
    declaration_column,
    surname_column,
    tax_number_column,
    type_column,
    outcome_column,
    failure_column,
    certified_column,
    column_count,
  };
  // The run's id under this role, on every cell.
  static constexpr int RUN_ID_ROLE = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;

  void set_runs(std::vector<journal::RunRecord> runs);
  const std::vector<journal::RunRecord>& runs() const { return runs_; }
  // The run shown at `row`, or nothing past the end.
  const journal::RunRecord* run_at(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<journal::RunRecord> runs_;
};

// The declaration type as the history shows it.
QString declaration_type_label(journal::DeclarationType type);

}  // namespace velmora::app
