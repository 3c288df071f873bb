#pragma once
// Pieces of the main window that need none of its state: layout helpers, the demo's panel and
// the question before a declaration is certified again.

#include <QFont>
#include <QString>
#include <filesystem>

#include "app/demo.h"
#include "app/dialogs.h"
#include "journal/journal.h"

class QComboBox;
class QLabel;
class QWidget;

namespace velmora::app {

QFont ui_font(const QString& family, int points, bool bold, QFont::StyleHint hint);
// A widget with empty space around it inside its grid cell.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom,
                Qt::Alignment alignment = {});
// A word-wrapped label that uses the whole width of its cell up to `wrap_width`, then wraps.
QWidget* wrapped(QLabel* label, int wrap_width, int top, int bottom);

// The demo's panel: its credentials and folder, and the list of samples.
QWidget* build_demo_panel(const DemoInfo& demo, QLabel*& demo_label, QComboBox*& sample_combo);

// A declaration the journal holds as certified: certify it again, upload its certified PDF
// only, or neither, as the user answers. Certify at once when the journal does not know it.
enum class Again { certify, upload_only, cancel };
Again ask_before_certifying_again(Dialogs& dialogs, QWidget* owner, const journal::Journal* journal,
                                  const std::filesystem::path& declaration);

}  // namespace velmora::app
