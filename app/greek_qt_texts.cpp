/*
 * Gives Qt's own dialogs, buttons and edit menus Greek texts from a table compiled into the
 * program, with no translation file to load. install_greek_qt_texts registers a translator with
 * the application; when Qt looks up a text, the translator passes the context and source to
 * greek_qt_text, which searches the table. A text missing from the table stays as Qt would
 * otherwise show it. The table is constant, so lookups share no changing state.
 */
#include "app/greek_qt_texts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <cstring>

namespace velmora::app {

namespace {

// One translation. Context and source together form the key, since the same source may need
// different Greek in different classes.
struct Text {
  // The Qt class name under which the text is looked up.
  const char* context;
  // Must match Qt's source text byte for byte, including "&" and trailing dots; otherwise the row
  // is never found.
  const char* source;
  // UTF-8. The "&" marks the letter used as the keyboard shortcut, which may be a different one
  // than in the source.
  const char* greek;
};

// The sources as Qt 6.4 writes them; the mnemonic's "&" stays where Qt's own translations keep
// one. Contexts that share a source (several dialogs say "Cancel") are listed each.
constexpr Text TEXTS[] = {
    {"QPlatformTheme", "OK", "Εντάξει"},
    {"QPlatformTheme", "Save", "Αποθήκευση"},
    {"QPlatformTheme", "Save All", "Αποθήκευση όλων"},
    {"QPlatformTheme", "Open", "Άνοιγμα"},
    {"QPlatformTheme", "&Yes", "&Ναι"},
    {"QPlatformTheme", "Yes to &All", "Ναι σε &όλα"},
    {"QPlatformTheme", "&No", "Ό&χι"},
    {"QPlatformTheme", "N&o to All", "Όχι σε ό&λα"},
    {"QPlatformTheme", "Abort", "Διακοπή"},
    {"QPlatformTheme", "Retry", "Επανάληψη"},
    {"QPlatformTheme", "Ignore", "Παράβλεψη"},
    {"QPlatformTheme", "Close", "Κλείσιμο"},
    {"QPlatformTheme", "Cancel", "Άκυρο"},
    {"QPlatformTheme", "Discard", "Απόρριψη"},
    {"QPlatformTheme", "Help", "Βοήθεια"},
    {"QPlatformTheme", "Apply", "Εφαρμογή"},
    {"QPlatformTheme", "Reset", "Επαναφορά"},
    {"QPlatformTheme", "Restore Defaults", "Προεπιλογές"},
    {"QMessageBox", "Show Details...", "Λεπτομέρειες…"},
    {"QMessageBox", "Hide Details...", "Απόκρυψη λεπτομερειών…"},
    {"QFileDialog", "&Open", "Ά&νοιγμα"},
    {"QFileDialog", "&Save", "Απο&θήκευση"},
    {"QFileDialog", "&Choose", "&Επιλογή"},
    {"QFileDialog", "Open", "Άνοιγμα"},
    {"QFileDialog", "Cancel", "Άκυρο"},
    {"QFileDialog", "Look in:", "Αναζήτηση σε:"},
    {"QFileDialog", "File &name:", "Ό&νομα αρχείου:"},
    {"QFileDialog", "Files of type:", "Αρχεία τύπου:"},
    {"QFileDialog", "Back", "Πίσω"},
    {"QFileDialog", "Forward", "Εμπρός"},
    {"QFileDialog", "Parent Directory", "Γονικός φάκελος"},
    {"QFileDialog", "Create New Folder", "Νέος φάκελος"},
    {"QFileDialog", "List View", "Λίστα"},
    {"QFileDialog", "Detail View", "Λεπτομέρειες"},
    {"QFileDialog", "New Folder", "Νέος φάκελος"},
    {"QFileDialog", "&Rename", "&Μετονομασία"},
    {"QFileDialog", "&Delete", "&Διαγραφή"},
    {"QFileDialog", "Show &hidden files", "Εμφάνιση &κρυφών αρχείων"},
    {"QFileDialog", "&New Folder", "&Νέος φάκελος"},
    {"QFileDialog", "All Files (*)", "Όλα τα αρχεία (*)"},
    {"QFileDialog", "Directory:", "Φάκελος:"},
    {"QFileDialog", "My Computer", "Υπολογιστής"},
    {"QFileDialog", "Drive", "Δίσκος"},
    {"QFileDialog", "File", "Αρχείο"},
    {"QFileDialog", "File Folder", "Φάκελος αρχείων"},
    {"QFileDialog", "Folder", "Φάκελος"},
    {"QFileSystemModel", "Name", "Όνομα"},
    {"QFileSystemModel", "Size", "Μέγεθος"},
    {"QFileSystemModel", "Type", "Τύπος"},
    {"QFileSystemModel", "Kind", "Είδος"},
    {"QFileSystemModel", "Date Modified", "Τροποποίηση"},
    {"QFileSystemModel", "My Computer", "Υπολογιστής"},
    {"QFileSystemModel", "Computer", "Υπολογιστής"},
    {"QInputDialog", "OK", "Εντάξει"},
    {"QInputDialog", "Cancel", "Άκυρο"},
    {"QDialogButtonBox", "OK", "Εντάξει"},
    {"QDialogButtonBox", "Cancel", "Άκυρο"},
    {"QLineEdit", "&Undo", "&Αναίρεση"},
    {"QLineEdit", "&Redo", "Ε&πανάληψη"},
    {"QLineEdit", "Cu&t", "Απο&κοπή"},
    {"QLineEdit", "&Copy", "Αντι&γραφή"},
    {"QLineEdit", "&Paste", "Επι&κόλληση"},
    {"QLineEdit", "Delete", "Διαγραφή"},
    {"QLineEdit", "Select All", "Επιλογή όλων"},
    {"QWidgetTextControl", "&Undo", "&Αναίρεση"},
    {"QWidgetTextControl", "&Redo", "Ε&πανάληψη"},
    {"QWidgetTextControl", "Cu&t", "Απο&κοπή"},
    {"QWidgetTextControl", "&Copy", "Αντι&γραφή"},
    {"QWidgetTextControl", "Copy &Link Location", "Αντιγραφή &συνδέσμου"},
    {"QWidgetTextControl", "&Paste", "Επι&κόλληση"},
    {"QWidgetTextControl", "Delete", "Διαγραφή"},
    {"QWidgetTextControl", "Select All", "Επιλογή όλων"},
};

// Replaces only the lookup of QTranslator; nothing is ever loaded into the base class.
class GreekQtTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // The base class calls itself empty while no translation file is loaded, and Qt sends no
  // language change event when an empty translator is installed.
  bool isEmpty() const override { return false; }
  // The disambiguation and the plural count are ignored, so a context and source pair has one
  // Greek text whatever the other arguments.
  QString translate(const char* context, const char* source, const char*, int) const override {
    return greek_qt_text(context, source);
  }
};

}  // namespace

// Needs no application object or installed translator. The first matching row wins, so a repeated
// key further down would have no effect. For example, QFileDialog with "&Delete" finds
// "&Διαγραφή", while QLineEdit with "&Delete" finds nothing, because its row says "Delete" without
// the mnemonic.
QString greek_qt_text(const char* context, const char* source) {
  if (context == nullptr || source == nullptr) return {};
  for (const Text& text : TEXTS) {
    if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, source) == 0)
      return QString::fromUtf8(text.greek);
  }
  // A null string, not merely an empty one, tells Qt that there is no translation here, so it goes
  // on to other translators and finally to the source text.
  return {};
}

// Call it once, after the application object exists and before the first widgets are made: widgets
// that already fetched their texts may keep them, and the default locale reaches only QLocale
// objects created later. Each call would add another translator.
void install_greek_qt_texts(QCoreApplication& application) {
  // Dates, month and day names (the history's calendar) in Greek too.
  QLocale::setDefault(QLocale(QLocale::Greek, QLocale::Greece));
  // Owned by the application, so it lives exactly as long as the texts may be asked for.
  QCoreApplication::installTranslator(new GreekQtTranslator(&application));
}

}  // namespace velmora::app
