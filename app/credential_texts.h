#pragma once
// The words the window uses about saving the credentials. They name what really protects them:
// DPAPI for the Windows account on Windows; elsewhere a key in the system keyring (Secret
// Service) and encryption for the user's account.

namespace velmora::app {

struct CredentialTexts {
  const char* save_box;
  const char* note;
  const char* saved_log;
};

inline constexpr CredentialTexts WINDOWS_CREDENTIAL_TEXTS = {
    "Αποθήκευση με κρυπτογράφηση Windows",
    "Οι κωδικοί δεν εμφανίζονται στο αρχείο καταγραφής. Αν επιλεγεί αποθήκευση, "
    "κρυπτογραφούνται για τον τρέχοντα λογαριασμό Windows.",
    "Οι κωδικοί αποθηκεύτηκαν κρυπτογραφημένοι για τον τρέχοντα χρήστη Windows.",
};

inline constexpr CredentialTexts LINUX_CREDENTIAL_TEXTS = {
    "Αποθήκευση με κρυπτογράφηση (κλειδοθήκη του συστήματος)",
    "Οι κωδικοί δεν εμφανίζονται στο αρχείο καταγραφής. Αν επιλεγεί αποθήκευση, "
    "κρυπτογραφούνται για τον τρέχοντα λογαριασμό χρήστη, με κλειδί που φυλάσσεται στην "
    "κλειδοθήκη του συστήματος.",
    "Οι κωδικοί αποθηκεύτηκαν κρυπτογραφημένοι για τον τρέχοντα χρήστη.",
};

#ifdef _WIN32
inline constexpr const CredentialTexts& CREDENTIAL_TEXTS = WINDOWS_CREDENTIAL_TEXTS;
#else
inline constexpr const CredentialTexts& CREDENTIAL_TEXTS = LINUX_CREDENTIAL_TEXTS;
#endif

// Said once in the log at start-up when no keyring can keep the key; the save box then starts
// unticked, and nothing is ever saved in the clear instead.
inline constexpr const char* KEYRING_ABSENT_LOG =
    "Δεν βρέθηκε κλειδοθήκη του συστήματος (Secret Service): οι κωδικοί δεν μπορούν να "
    "αποθηκευτούν σε αυτόν τον υπολογιστή και θα χρειάζεται να τους πληκτρολογείτε.";

}  // namespace velmora::app
