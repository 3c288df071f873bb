/*
 * Turns a run's stage and the exception that ended it into fixed or carried text for display,
 * keeping no state between calls.
 */
#include "automation/run_events.h"

#include "automation/automation_error.h"
#include "webdriver/errors.h"

namespace velmora::automation {

const char* stage_label(RunStage stage) {
  switch (stage) {
    case RunStage::browser_start:
      return "Άνοιγμα browser";
    case RunStage::certification:
      return "Βεβαίωση εγγράφου";
    case RunStage::certified_pdf:
      return "Αποθήκευση βεβαιωμένου PDF";
    case RunStage::identity:
      return "Στοιχεία μαθητή";
    case RunStage::sign_in:
      return "Σύνδεση στη σχολή οδηγών";
    case RunStage::candidate_search:
      return "Αναζήτηση μαθητή";
    case RunStage::attachment_type:
      return "Είδος συνημμένου";
    case RunStage::file_upload:
      return "Μεταφόρτωση αρχείου";
  }
  // Reached only by a value outside the listed enumerators; without a default case, a stage added
  // later also gets an empty label until it has its own case.
  return "";
}

std::string failure_message(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined, so an empty `error` skips the handlers and gets
    // MESSAGE_UNEXPECTED, as does StopRequested through the catch-all.
    if (error) std::rethrow_exception(error);
  } catch (const AutomationError& known) {
    return known.what();
  } catch (const webdriver::TimeoutError&) {
    return MESSAGE_PAGE_TIMEOUT;
  } catch (const webdriver::BrowserStartError& start_error) {
    // A browser or driver that is missing or would not start: its sentence names the fix.
    return start_error.what();
  } catch (...) {
  }
  return MESSAGE_UNEXPECTED;
}

}  // namespace velmora::automation
