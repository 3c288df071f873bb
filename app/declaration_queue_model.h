#pragma once
// The queue of declarations as the window shows it: one row per PDF with what was read from it
// (surname and tax number, editable), its lessons (guessed or chosen, editable), the journal's
// word on an earlier certification, and its state: being read, ready, running, and its outcome.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/declaration_queue.h"

namespace velmora::app {

struct QueueRow {
  std::uint64_t id = 0;  // stays with the row when rows move or go
  std::filesystem::path pdf;
  QString surname;
  QString tax_number;
  std::string identity_source;   // as read; "typed" once the clerk changed the surname
  std::string declaration_type;  // "theory", "practice" or empty (not known yet)
  bool type_guessed = false;     // read from the declaration's text
  QString journal_note;          // an earlier certification, or empty
  bool reading = true;           // the identity is still being read
  QString state;                 // the reading's progress, then the outcome
  std::optional<automation::DeclarationOutcome> outcome;
  // Saved by a Start whose upload then failed: a later Start uploads it without certifying again.
  std::filesystem::path certified_pdf;
};

class DeclarationQueueModel : public QAbstractTableModel {
 public:
  enum Column {
    file_column,
    surname_column,
    tax_column,
    type_column,
    journal_column,
    state_column,
    column_count
  };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Adds a row being read; returns its id.
  std::uint64_t add(const std::filesystem::path& pdf, const QString& journal_note);
  bool contains(const std::filesystem::path& pdf) const;
  // Rows change only while no queue runs.
  void set_locked(bool locked);
  bool locked() const { return locked_; }
  void remove(int row);
  void move(int from, int to);
  void clear_rows();

  QueueRow* find(std::uint64_t id);
  const std::vector<QueueRow>& rows() const { return rows_; }
  // A row's reading progress line, its reading's result, and the outcome of its run.
  void set_reading_line(std::uint64_t id, const QString& line);
  void set_read(std::uint64_t id, const QString& surname, const QString& tax_number,
                const std::string& source, const std::string& declaration_type);
  void set_read_failed(std::uint64_t id, const QString& message);
  void set_state(int row, const QString& state,
                 std::optional<automation::DeclarationOutcome> outcome = std::nullopt);
  void set_certified(int row, const std::filesystem::path& certified_pdf);

  // The type's label in the queue: "Θεωρητικά", "Πρακτικά", or the question to choose one.
  static QString type_label(const std::string& type);

 private:
  void changed(int row);
  std::vector<QueueRow> rows_;
  std::uint64_t next_id_ = 1;
  bool locked_ = false;
};

}  // namespace velmora::app
