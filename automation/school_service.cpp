// The driving-school service's own trouble, read from its page: see school_service.h.

#include "automation/school_service.h"

#include <cmath>

#include "automation/kalvor_automation.h"
#include "webdriver/path_text.h"

namespace velmora::automation {

using webdriver::WebDriver;

namespace {

// Wraps the page's fetch and XMLHttpRequest once per document, noting each request until its
// answer comes, the first 5xx answer and any 401, in an attribute of the document; then reads
// that attribute with the address. The watch runs as a script of the page itself: a browser
// may run WebDriver's scripts apart from the page's (Firefox does), and a fetch wrapped from
// there breaks the page's own answers. A request made before the watch was installed, or on a
// page that refuses inline scripts, is not seen; the address still tells a lost sign-in.
const char* const WATCH_SCRIPT = R"JS(
const root = document.documentElement;
const name = 'data-velmora-requests';
if (root && !root.hasAttribute(name)) {
  const script = document.createElement('script');
  script.textContent = `(function () {
    const root = document.documentElement;
    if (root.hasAttribute('${name}')) return;
    const watch = {pending: {}, next: 0, error: 0, unauthorized: false};
    const publish = () => root.setAttribute('${name}', JSON.stringify(watch));
    const begun = () => {
      const id = ++watch.next;
      watch.pending[id] = Date.now();
      publish();
      return id;
    };
    const answered = (id, status) => {
      delete watch.pending[id];
      if (status === 401) watch.unauthorized = true;
      else if (status >= 500 && !watch.error) watch.error = status;
      publish();
    };
    const fetch = window.fetch;
    if (fetch) {
      window.fetch = function () {
        const id = begun();
        return fetch.apply(this, arguments).then(
            response => { answered(id, response.status); return response; },
            error => { answered(id, 0); throw error; });
      };
    }
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function () {
      const id = begun();
      this.addEventListener('loadend', () => answered(id, this.status));
      return send.apply(this, arguments);
    };
    publish();
  })();`;
  root.appendChild(script);
  script.remove();
}
let watch = null;
try { watch = JSON.parse(root.getAttribute(name)); } catch (e) {}
let waiting = 0;
if (watch)
  for (const since of Object.values(watch.pending)) waiting = Math.max(waiting, Date.now() - since);
return {url: location.href, error: watch ? watch.error : 0,
        unauthorized: !!(watch && watch.unauthorized), waiting_ms: waiting};)JS";

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

bool inside_school_service(const std::string& url) {
  return contains(url, "/driving-school") && !contains(url, "login");
}

std::optional<SchoolPage> read_school_page(WebDriver& session) {
  nlohmann::json reply;
  try {
    reply = session.execute_script(WATCH_SCRIPT);
  } catch (const webdriver::TimeoutError&) {
    throw;
  } catch (const webdriver::WebDriverError&) {
    // A document being replaced answers with an error of its own: asked again at the next look.
    return std::nullopt;
  }
  if (!reply.is_object() || !reply.contains("url") || !reply["url"].is_string())
    return std::nullopt;
  SchoolPage page;
  page.url = reply["url"].get<std::string>();
  page.signed_out = !inside_school_service(page.url) || reply.value("unauthorized", false) == true;
  if (reply.contains("error") && reply["error"].is_number())
    page.error_status = static_cast<int>(reply["error"].get<double>());
  if (reply.contains("waiting_ms") && reply["waiting_ms"].is_number())
    page.unanswered_seconds = reply["waiting_ms"].get<double>() / 1000.0;
  return page;
}

std::string KalvorAutomation::expired_sign_in_message() const {
  std::string message =
      "Η σύνδεση στην υπηρεσία σχολών οδηγών έληξε και η μεταφόρτωση στον μαθητή δεν έγινε. "
      "Συνδεθείτε ξανά και επαναλάβετε τη μεταφόρτωση.";
  if (!uploading_pdf_.empty())
    message +=
        " Το ψηφιακά βεβαιωμένο PDF έχει ήδη αποθηκευτεί: " + webdriver::path_text(uploading_pdf_);
  return message;
}

std::string service_error_cause(int http_status) {
  return " Η υπηρεσία απάντησε με σφάλμα (HTTP " + std::to_string(http_status) +
         "). Δοκιμάστε ξανά αργότερα.";
}

void KalvorAutomation::check_school_service(WebDriver& session, const std::string& step_message,
                                            bool step_ended) {
  const std::optional<SchoolPage> page = read_school_page(session);
  if (!page) return;
  if (page->signed_out) throw AutomationError(expired_sign_in_message());
  if (page->error_status >= 500)
    throw AutomationError(step_message + service_error_cause(page->error_status));
  // A request under way is the page's normal state; only one the step has outwaited is news.
  if (step_ended && page->unanswered_seconds >= settings.unanswered_request_seconds)
    throw AutomationError(step_message +
                          " Η υπηρεσία δεν απάντησε σε αίτημα της σελίδας. Δοκιμάστε ξανά "
                          "αργότερα.");
}

}  // namespace velmora::automation
