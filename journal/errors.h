// The journal's error kinds, its finished Greek sentences and the result type its operations
// return. The journal is a record kept beside the work, so nothing here is thrown at the
// caller: a failure comes back as a value that the caller logs once and then goes on.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace velmora::journal {

inline constexpr const char* MESSAGE_CANNOT_OPEN =
    "Το ιστορικό εκτελέσεων δεν μπόρεσε να ανοίξει· η εργασία συνεχίζεται χωρίς ιστορικό.";
inline constexpr const char* MESSAGE_READ_ONLY =
    "Το αρχείο του ιστορικού ή ο φάκελός του δεν δέχεται εγγραφή· η εργασία συνεχίζεται χωρίς "
    "ιστορικό.";
inline constexpr const char* MESSAGE_NEWER_VERSION =
    "Το αρχείο του ιστορικού γράφτηκε από νεότερη έκδοση του Velmora και δεν θα αλλαχτεί· η "
    "εργασία συνεχίζεται χωρίς ιστορικό.";
inline constexpr const char* MESSAGE_MIGRATION_FAILED =
    "Η αναβάθμιση του αρχείου του ιστορικού απέτυχε και το αρχείο έμεινε όπως ήταν· η εργασία "
    "συνεχίζεται χωρίς ιστορικό.";
inline constexpr const char* MESSAGE_DAMAGED_NOT_SET_ASIDE =
    "Το αρχείο του ιστορικού είναι κατεστραμμένο και δεν μπόρεσε να μετονομαστεί· η εργασία "
    "συνεχίζεται χωρίς ιστορικό.";
inline constexpr const char* MESSAGE_DISK_FULL =
    "Ο δίσκος είναι γεμάτος· η εκτέλεση δεν καταγράφηκε πλήρως στο ιστορικό.";
inline constexpr const char* MESSAGE_BUSY =
    "Το αρχείο του ιστορικού είναι κλειδωμένο από άλλο πρόγραμμα· η εκτέλεση δεν καταγράφηκε "
    "πλήρως στο ιστορικό.";
inline constexpr const char* MESSAGE_WRITE_FAILED =
    "Η εγγραφή στο ιστορικό απέτυχε· η εκτέλεση δεν καταγράφηκε πλήρως.";
inline constexpr const char* MESSAGE_READ_FAILED = "Το ιστορικό δεν μπόρεσε να διαβαστεί.";
inline constexpr const char* MESSAGE_RUN_NOT_FOUND =
    "Η εκτέλεση δεν βρέθηκε σε εξέλιξη στο ιστορικό.";
inline constexpr const char* MESSAGE_NOT_REOPENABLE =
    "Νέα προσπάθεια ανεβάσματος γίνεται μόνο για ολοκληρωμένη εκτέλεση με βεβαιωμένο PDF.";
inline constexpr const char* MESSAGE_DECLARATION_UNREADABLE =
    "Η δήλωση δεν μπόρεσε να διαβαστεί για την καταγραφή της στο ιστορικό.";
// Put into a run's message when start-up finds it still marked as running.
inline constexpr const char* MESSAGE_INTERRUPTED =
    "Το πρόγραμμα έκλεισε πριν τελειώσει η εκτέλεση.";

enum class JournalErrorKind {
  cannot_open,            // no such folder can be made, or the path is no file
  read_only,              // the file or its folder takes no writes
  newer_version,          // written by a newer Velmora: left exactly as it is
  migration_failed,       // an upgrade step failed and was rolled back
  damaged_not_set_aside,  // corrupt, and the rename that would keep it failed
  disk_full,
  busy,  // another program holds the lock past the busy timeout
  write_failed,
  read_failed,
  run_not_found,   // no running row with that id
  not_reopenable,  // an upload retry asked for a run that cannot have one
  declaration_unreadable,
  unsafe_folder,  // the data folder is another user's, or others may write into it
};

// `message` is the finished Greek sentence for the log. `detail` is for a developer: SQLite's
// or the system's own wording, which names statements and codes but never bound values.
struct JournalError {
  JournalErrorKind kind;
  std::string message;
  std::string detail;
};

// An operation's value, or the error that replaced it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(JournalError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  // By value, so that `for (auto& x : journal.query().value())` owns what it walks.
  T value() && { return std::get<0>(std::move(checked())); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const JournalError& error() const {
    if (ok()) throw std::logic_error("journal result holds a value, not an error");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, JournalError>& checked() {
    if (!ok()) throw_unchecked();
    return state_;
  }
  const std::variant<T, JournalError>& checked() const {
    if (!ok()) throw_unchecked();
    return state_;
  }
  // Reading the value of a failed operation is a bug in the caller, not a journal failure.
  [[noreturn]] void throw_unchecked() const {
    std::string text = "journal result holds an error: ";
    text += std::get<1>(state_).detail;
    throw std::logic_error(text);
  }

  std::variant<T, JournalError> state_;
};

// The value of a write that has nothing else to say.
struct Written {};
using WriteResult = Result<Written>;

}  // namespace velmora::journal
