#pragma once
// The queue in the window: the table of declarations, the buttons that reorder and remove
// them, and the reading of each added PDF off the interface thread. Hidden while the queue is
// empty, so that one PDF works as it always has.

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/declaration_queue_model.h"
#include "app/queue_reader.h"

class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace velmora::app {

class QueuePanel : public QWidget {
 public:
  QueuePanel(DeclarationReader reader, QWidget* parent = nullptr);
  ~QueuePanel() override;

  // Adds a checked PDF (skipped when it is queued already) and starts reading it. False for a
  // duplicate.
  bool add(const std::filesystem::path& pdf, const QString& journal_note);
  DeclarationQueueModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QPushButton* up_button() const { return up_button_; }
  QPushButton* down_button() const { return down_button_; }
  QPushButton* remove_button() const { return remove_button_; }
  QPushButton* clear_button() const { return clear_button_; }
  // Some PDF is still being read.
  bool reading() const;
  // While a queue runs nothing is added, moved, removed or edited.
  void set_locked(bool locked);
  // Takes what the reader has found so far (also called by its own timer).
  void take_readings();

 private:
  void update_controls();
  int current_row() const;
  void select_row(int row);

  DeclarationQueueModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* up_button_ = nullptr;
  QPushButton* down_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QTimer* timer_ = nullptr;
  std::unique_ptr<QueueReader> reader_;
};

}  // namespace velmora::app
