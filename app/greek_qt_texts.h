#pragma once
// Greek for the texts Qt itself puts on its dialogs (OK, Yes, No, Cancel, the file dialog's
// labels, the text boxes' context menu). Qt 6.4 ships no Greek translation of its own, so the
// program supplies the few texts its dialogs show.

class QCoreApplication;
class QString;

namespace velmora::app {

// Installs the translator on the application and makes Greek the default locale; call once,
// after the application exists.
void install_greek_qt_texts(QCoreApplication& application);

// Qt's own text (`context`, `source`, as in QCoreApplication::translate) in Greek; a null
// string when the program has no Greek for it.
QString greek_qt_text(const char* context, const char* source);

}  // namespace velmora::app
