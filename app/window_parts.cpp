/*
 * Builds small Qt layout pieces and the demo's panel, and decides whether a declaration is
 * certified again. The layout helpers wrap a given widget in a new box whose layout becomes its
 * owner, and the caller places the returned box. The certification question reads the journal,
 * words its text with the run journal's helpers and puts it through `Dialogs`. Nothing is kept
 * between calls.
 */
#include "app/window_parts.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "app/run_journal.h"
#include "webdriver/path_text.h"

namespace velmora::app {

QFont ui_font(const QString& family, int points, bool bold, QFont::StyleHint hint) {
  QFont font(family, points);
  font.setStyleHint(hint);
  font.setBold(bold);
  return font;
}

QWidget* padded(QWidget* widget, int left, int top, int right, int bottom,
                Qt::Alignment alignment) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  // Without an alignment the widget fills the box. With one it keeps its size hint, and the
  // stretch added after it takes the spare width.
  layout->addWidget(widget, alignment ? 0 : 1, alignment);
  if (alignment) layout->addStretch(1);
  return box;
}

// (Aligned, a wrapped label gets only its narrow size hint.)
QWidget* wrapped(QLabel* label, int wrap_width, int top, int bottom) {
  label->setWordWrap(true);
  label->setMaximumWidth(wrap_width);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, top, 0, bottom);
  layout->setSpacing(0);
  layout->addWidget(label, 1);
  // Takes what the label's maximum width leaves over: in an 800 pixel cell with `wrap_width` 600,
  // the label gets 600 and this the other 200.
  layout->addStretch(0);
  return box;
}

// Both reference parameters are set to children of the returned box, so they are valid only as
// long as it lives.
QWidget* build_demo_panel(const DemoInfo& demo, QLabel*& demo_label, QComboBox*& sample_combo) {
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("demo_box"));
  box->setStyleSheet(
      QStringLiteral("#demo_box { background: #fff7e0; border: 1px solid #e0b84c; }"));
  auto* layout = new QGridLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(6);
  demo_label = new QLabel(
      QStringLiteral("Επίδειξη με τον ενσωματωμένο προσομοιωτή των υπηρεσιών. Χρήστης: %1, "
                     "κωδικός: %2, κωδικός SMS: %3. Οι κωδικοί αποθηκεύονται μόνο για όσο μένει "
                     "ανοιχτό το πρόγραμμα και τα βεβαιωμένα PDF πηγαίνουν στον φάκελο της "
                     "επίδειξης: %4")
          .arg(QString::fromStdString(demo.username), QString::fromStdString(demo.password),
               QString::fromStdString(demo.sms_code),
               QDir::toNativeSeparators(
                   QString::fromStdString(webdriver::path_text(demo.download_directory)))));
  // Plain text keeps a folder name or password containing markup characters from being rendered as
  // rich text.
  demo_label->setTextFormat(Qt::PlainText);
  demo_label->setWordWrap(true);
  demo_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(demo_label, 0, 0, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Δείγματα")), 1, 0);
  sample_combo = new QComboBox;
  // Added in order, so a combo index is also the index into `demo.samples`.
  for (const DemoSample& sample : demo.samples) sample_combo->addItem(sample.label);
  sample_combo->setEditable(false);
  layout->addWidget(sample_combo, 1, 1);
  layout->setColumnStretch(1, 1);
  return box;
}

Again ask_before_certifying_again(Dialogs& dialogs, QWidget* owner, const journal::Journal* journal,
                                  const std::filesystem::path& declaration) {
  const std::optional<journal::RunRecord> earlier = certified_run_of(journal, declaration);
  // Also taken when there is no journal or the file cannot be read: missing history never blocks
  // certifying.
  if (!earlier) return Again::certify;
  const QString title = QStringLiteral("Η δήλωση έχει ήδη βεβαιωθεί");
  const QString question = earlier_certification_question(*earlier);
  if (!upload_is_missing(*earlier))
    return dialogs.ask_yes_no(owner, title, question) ? Again::certify : Again::cancel;
  const std::optional<int> answer =
      dialogs.ask_option(owner, title, question,
                         {QStringLiteral("Βεβαίωση ξανά"), QStringLiteral("Μόνο μεταφόρτωση"),
                          QStringLiteral("Άκυρο")});
  // Answers are positions in the list above. Position 2 and a dialog that gave no answer both fall
  // through to cancel.
  if (answer == 0) return Again::certify;
  if (answer == 1) return Again::upload_only;
  return Again::cancel;
}

}  // namespace velmora::app
