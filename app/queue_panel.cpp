/*
 * Shows the queued declarations in a table and keeps buttons, title and visibility in step with
 * its rows. Adding a PDF creates a model row whose id travels with the reading job and comes back
 * on each piece of news, so a result is matched by id and not by position, which may have changed
 * meanwhile. A timer polls the reader on the interface thread while readings are pending and stops
 * once they are all taken. Clicks act on the current row, and the model's row signals lead back to
 * one refresh of the controls.
 */
#include "app/queue_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora::app {

namespace {

// The lessons chosen from a list: the clerk cannot type anything else.
class TypeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Each entry shows the model's label but carries the code "theory" or "practice" as its data;
  // the two methods below exchange only that code with the model.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override {
    auto* combo = new QComboBox(parent);
    combo->addItem(DeclarationQueueModel::type_label("theory"), QStringLiteral("theory"));
    combo->addItem(DeclarationQueueModel::type_label("practice"), QStringLiteral("practice"));
    return combo;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* combo = static_cast<QComboBox*>(editor);
    // findData gives -1 when the row holds neither code. The first entry is then preselected, so
    // committing the editor untouched stores "theory".
    const int at = combo->findData(index.data(Qt::EditRole));
    combo->setCurrentIndex(at < 0 ? 0 : at);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentData(), Qt::EditRole);
  }
};

constexpr int READ_POLL_MS = 100;

}  // namespace

// The reader is built in the initializer list because update_controls(), called at the end of this
// constructor, already asks it whether it is busy.
QueuePanel::QueuePanel(DeclarationReader reader, QWidget* parent)
    : QWidget(parent), reader_(std::make_unique<QueueReader>(std::move(reader))) {
  model_ = new DeclarationQueueModel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 10, 0, 0);
  layout->setSpacing(6);

  title_ = new QLabel;
  layout->addWidget(title_);

  table_ = new QTableView;
  table_->setModel(model_);
  // The view does not take ownership of a delegate, so the table is passed as its parent to have
  // it deleted.
  table_->setItemDelegateForColumn(DeclarationQueueModel::type_column, new TypeDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->setMinimumHeight(150);
  layout->addWidget(table_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  up_button_ = new QPushButton(QStringLiteral("Πάνω"));
  down_button_ = new QPushButton(QStringLiteral("Κάτω"));
  remove_button_ = new QPushButton(QStringLiteral("Αφαίρεση"));
  clear_button_ = new QPushButton(QStringLiteral("Άδειασμα ουράς"));
  buttons->addWidget(up_button_);
  buttons->addWidget(down_button_);
  buttons->addWidget(remove_button_);
  buttons->addStretch(1);
  buttons->addWidget(clear_button_);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  timer_->setInterval(READ_POLL_MS);
  connect(timer_, &QTimer::timeout, this, [this] { take_readings(); });

  // There is no range check here: update_controls() disables the button at row 0 and when no row
  // is current. Selecting row - 1 afterwards keeps the moved declaration current, so repeated
  // clicks carry the same one from row 2 to 1 to 0.
  connect(up_button_, &QPushButton::clicked, this, [this] {
    const int row = current_row();
    model_->move(row, row - 1);
    select_row(row - 1);
  });
  connect(down_button_, &QPushButton::clicked, this, [this] {
    const int row = current_row();
    model_->move(row, row + 1);
    select_row(row + 1);
  });
  connect(remove_button_, &QPushButton::clicked, this, [this] {
    model_->remove(current_row());
    update_controls();
  });
  connect(clear_button_, &QPushButton::clicked, this, [this] {
    model_->clear_rows();
    update_controls();
  });
  // This must come after setModel(), which gives the table a new selection model; a connection
  // made earlier would be to the old one.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { update_controls(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { update_controls(); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { update_controls(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { update_controls(); });
  // The current row travels with a moved row, without a change of current row to tell.
  connect(model_, &QAbstractItemModel::rowsMoved, this, [this] { update_controls(); });
  update_controls();
}

QueuePanel::~QueuePanel() = default;

// A locked queue also gives false, with nothing changed. The row is added before the read is asked
// for, because the model hands out the id that labels the news.
bool QueuePanel::add(const std::filesystem::path& pdf, const QString& journal_note) {
  if (model_->locked() || model_->contains(pdf)) return false;
  const std::uint64_t id = model_->add(pdf, journal_note);
  reader_->read(id, pdf);
  // Needed for each addition, since take_readings() stops the timer when the reader runs idle.
  timer_->start();
  return true;
}

bool QueuePanel::reading() const { return reader_->busy(); }

// News is applied in the order it was reported, so a PDF's progress lines are handled before its
// one final item, which is either a failure sentence or the identity and lessons.
void QueuePanel::take_readings() {
  for (ReadNews& news : reader_->take()) {
    if (!news.done) {
      model_->set_reading_line(news.id, QString::fromStdString(news.line));
    } else if (news.failed) {
      model_->set_read_failed(news.id, QString::fromStdString(news.line));
    } else {
      const pdf_identity::CandidateIdentity& identity = news.reading.identity;
      model_->set_read(news.id, QString::fromStdString(identity.surname),
                       QString::fromStdString(identity.tax_id), identity.source,
                       news.reading.declaration_type);
    }
  }
  // busy() counts finished readings until they are taken, so the timer cannot stop while a result
  // still waits in the reader.
  if (!reader_->busy()) timer_->stop();
  update_controls();
}

void QueuePanel::set_locked(bool locked) {
  model_->set_locked(locked);
  update_controls();
}

// Gives -1 when no row is current; the conditions in update_controls() rely on that value.
int QueuePanel::current_row() const {
  const QModelIndex current = table_->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void QueuePanel::select_row(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  table_->selectionModel()->setCurrentIndex(
      model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Safe to call at any time, as it derives everything from the model, the selection and the reader.
// With 3 rows and row 2 current, up is enabled and down is not, because 2 + 1 < 3 fails. Locking
// disables all four buttons whatever the selection.
void QueuePanel::update_controls() {
  const int rows = model_->rowCount();
  const int row = current_row();
  const bool free = !model_->locked();
  up_button_->setEnabled(free && row > 0);
  down_button_->setEnabled(free && row >= 0 && row + 1 < rows);
  remove_button_->setEnabled(free && row >= 0);
  clear_button_->setEnabled(free && rows > 0);
  title_->setText(QStringLiteral("Ουρά δηλώσεων: %1 PDF%2")
                      .arg(rows)
                      .arg(reader_->busy() ? QStringLiteral(" (ανάγνωση στοιχείων…)") : QString()));
  setVisible(rows > 0);
}

}  // namespace velmora::app
