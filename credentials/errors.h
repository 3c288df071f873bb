// The credential store's one error type and its finished Greek sentences.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace velmora::credentials {

inline constexpr const char* MESSAGE_WINDOWS_ONLY =
    "Η ασφαλής αποθήκευση υποστηρίζεται μόνο σε Windows.";
inline constexpr const char* MESSAGE_WINDOWS_PROTECT_FAILED =
    "Τα Windows δεν μπόρεσαν να κρυπτογραφήσουν τους κωδικούς.";
inline constexpr const char* MESSAGE_UNPROTECT_FAILED =
    "Οι αποθηκευμένοι κωδικοί δεν μπόρεσαν να αποκρυπτογραφηθούν.";
inline constexpr const char* MESSAGE_DAMAGED =
    "Οι αποθηκευμένοι κωδικοί είναι κατεστραμμένοι ή μη έγκυροι.";
inline constexpr const char* MESSAGE_DELETE_FAILED =
    "Δεν ήταν δυνατή η διαγραφή των αποθηκευμένων κωδικών.";
inline constexpr const char* MESSAGE_WRITE_FAILED =
    "Δεν ήταν δυνατή η εγγραφή του αρχείου των αποθηκευμένων κωδικών.";
inline constexpr const char* MESSAGE_INVALID_TEXT =
    "Οι κωδικοί περιέχουν χαρακτήρες που δεν μπορούν να αποθηκευτούν.";
inline constexpr const char* MESSAGE_KEYRING_UNAVAILABLE =
    "Η κλειδοθήκη του συστήματος (Secret Service) δεν είναι διαθέσιμη ή δεν απάντησε εγκαίρως.";
inline constexpr const char* MESSAGE_KEYRING_LOCKED =
    "Η κλειδοθήκη του συστήματος είναι κλειδωμένη ή το αίτημα απορρίφθηκε. Ξεκλειδώστε την και "
    "δοκιμάστε ξανά.";
inline constexpr const char* MESSAGE_KEY_MISSING =
    "Το κλειδί των αποθηκευμένων κωδικών δεν βρέθηκε στην κλειδοθήκη του συστήματος. Διαγράψτε "
    "τους αποθηκευμένους κωδικούς και αποθηκεύστε τους ξανά.";
inline constexpr const char* MESSAGE_KEYRING_PROTECT_FAILED =
    "Η κλειδοθήκη του συστήματος δεν μπόρεσε να φυλάξει το κλειδί κρυπτογράφησης των κωδικών.";

// What went wrong, for callers that react differently (the window only shows what()).
enum class CredentialErrorKind {
  unsupported_platform,
  protect_failed,
  unprotect_failed,
  damaged,
  invalid_text,
  write_failed,
  delete_failed,
  unsafe_folder,  // the data folder is another user's, or others may write into it
  keyring_unavailable,
  keyring_locked,
  key_missing,
};

// what() is a finished Greek sentence for the user. A system error behind it travels along
// as cause() and is never part of the sentence.
class CredentialStoreError : public std::runtime_error {
 public:
  CredentialStoreError(CredentialErrorKind kind, const char* message,
                       std::exception_ptr cause = nullptr)
      : std::runtime_error(message), kind_(kind), cause_(std::move(cause)) {}
  CredentialStoreError(CredentialErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  CredentialErrorKind kind() const noexcept { return kind_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  CredentialErrorKind kind_;
  std::exception_ptr cause_;
};

}  // namespace velmora::credentials
