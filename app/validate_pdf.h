#pragma once
// The check of the declaration PDF before a run starts.

#include <filesystem>
#include <string>

namespace velmora::app {

// Messages of the check, one per failing rule.
inline constexpr const char* PDF_MISSING_CHOICE = "Επιλέξτε πρώτα ένα αρχείο PDF.";
inline constexpr const char* PDF_NOT_FOUND = "Το επιλεγμένο αρχείο δεν υπάρχει.";
inline constexpr const char* PDF_WRONG_EXTENSION = "Το αρχείο πρέπει να έχει κατάληξη .pdf.";
inline constexpr const char* PDF_TOO_LARGE =
    "Το PDF είναι μεγαλύτερο από το επιτρεπόμενο όριο των 5 MB.";
inline constexpr const char* PDF_NOT_A_PDF = "Το επιλεγμένο αρχείο δεν είναι έγκυρο PDF.";
inline constexpr const char* PDF_UNREADABLE = "Το PDF δεν μπορεί να διαβαστεί.";
inline constexpr const char* PDF_CONTROL_CHARACTERS =
    "Η διαδρομή του αρχείου περιέχει χαρακτήρα ελέγχου (για παράδειγμα αλλαγή γραμμής), που δεν "
    "μπορεί να δοθεί στην υπηρεσία. Μετονομάστε το αρχείο ή τον φάκελό του και επιλέξτε το ξανά.";

// Takes the text of the PDF box (UTF-8) as typed or pasted: blanks around it and double quotes
// around the path are dropped and a leading "~" means the home folder. Returns the absolute
// path with links resolved. Throws automation::AutomationError with the first failing rule's
// message.
std::filesystem::path validate_pdf(const std::string& text);

}  // namespace velmora::app
