#pragma once
// One run of Velmora for one declaration PDF: the private browser session, the certification
// steps in order, the question whether to upload to the candidate, and the upload.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automation/automation_error.h"
#include "automation/browser_session.h"
#include "automation/download_watch.h"
#include "automation/run_events.h"
#include "automation/settings.h"
#include "automation/ui_prompt.h"
#include "pdf_identity/candidate_identity.h"
#include "webdriver/chrome.h"
#include "webdriver/firefox.h"
#include "webdriver/webdriver.h"

namespace velmora::automation {

// The outcome of a run. Made once by run(); the window reads it and never changes it.
struct AutomationResult {
  std::shared_ptr<webdriver::WebDriver> driver;  // the live browser session
  std::filesystem::path verified_pdf;            // the certified PDF
  bool uploaded_to_student = false;
  std::string message;  // a Greek sentence telling the outcome
};

// Outcome messages of a run.
inline constexpr const char* DECLINED_MESSAGE =
    "Το ψηφιακά βεβαιωμένο PDF αποθηκεύτηκε επιτυχώς. Δεν έγινε μεταφόρτωση στον μαθητή.";
inline constexpr const char* CANCELLED_MESSAGE =
    "Η μεταφόρτωση ακυρώθηκε. Το ψηφιακά βεβαιωμένο PDF παραμένει αποθηκευμένο.";
inline constexpr const char* UPLOADED_MESSAGE =
    "Το ψηφιακά βεβαιωμένο PDF αποθηκεύτηκε και μεταφορτώθηκε επιτυχώς στον μαθητή.";
inline constexpr const char* UPLOADED_ONLY_MESSAGE =
    "Το ήδη βεβαιωμένο PDF μεταφορτώθηκε επιτυχώς στον μαθητή, χωρίς νέα βεβαίωση.";

// What a queue knows of a declaration before its run: the answers the run would otherwise ask.
struct DeclarationAnswers {
  // The surname to search the candidate list for, as the user confirmed it in the queue; empty:
  // asked as in a single run.
  std::string surname;
  std::string tax_number;
  std::string identity_source;  // as read (pdf_identity's sources), or SOURCE_TYPED
  // "theory" or "practice"; empty: asked as in a single run.
  std::string declaration_type;
};

class KalvorAutomation {
 public:
  // Stores its arguments; starts nothing and touches no folder.
  KalvorAutomation(std::filesystem::path pdf_path, std::string username, std::string password,
                   bool fill_credentials, std::string browser_name, StatusCallback status,
                   PromptCallback prompt, Settings settings = Settings{});
  virtual ~KalvorAutomation();

  KalvorAutomation(const KalvorAutomation&) = delete;
  KalvorAutomation& operator=(const KalvorAutomation&) = delete;

  // Performs the run; raises the first error of any step unchanged. Called once. However the
  // page work ends, `username` and `password` are wiped and empty afterwards; `driver` keeps
  // the browser (if it started) for the window, also after an error.
  AutomationResult run();

  std::filesystem::path pdf_path;  // absolute
  std::string username;            // trimmed by the window
  std::string password;
  bool fill_credentials;
  // `pdf_path` is certified already: only the upload to the candidate runs, in a new browser
  // session; the certification service is never opened.
  bool upload_only = false;
  // "Chrome" takes Chrome (Chromium), "Edge" Microsoft Edge; any other name Firefox.
  std::string browser_name;
  // Chrome and Edge are both Chromium, driven and downloading alike.
  bool chromium_family() const { return browser_name == "Chrome" || browser_name == "Edge"; }
  StatusCallback status;
  PromptCallback prompt;
  // The run's typed events (may be empty); called on the run's thread.
  RunEventCallback report;
  std::shared_ptr<webdriver::WebDriver> driver;  // empty until the browser has started
  const Settings settings;

  // A declaration of a queue: the run takes this session's browser, download folder and
  // credentials instead of its own (its own `username` and `password` stay empty), and neither
  // starts nor ends the browser.
  BrowserSession* browser_session = nullptr;
  // Set by a queue: the upload follows the certification without its question, and the answers
  // given here are not asked again.
  std::optional<DeclarationAnswers> answers;
  // Asked between two steps; true ends the run there as stopped by the user.
  std::function<bool()> stop_requested;
  // The declaration's place in its queue (from 0) and the queue's length, for the events.
  int queue_position = -1;
  int queue_length = 0;
  // The run ended because the browser was gone (closed window, dead browser).
  bool browser_was_lost() const { return browser_lost_; }

  // What to search the candidate list for: the confirmed surname (or the tax number), and the
  // tax number read from the PDF (possibly empty).
  struct CandidateSearch {
    std::string query;
    std::string tax_id;
  };
  // A result of the candidate list: the record's address (the link's resolved href) and the
  // link element that carries it last on the page.
  struct CandidateLink {
    std::string href;
    webdriver::Element element;
    int page = 0;  // the page of a paged list that shows it, from 0
    // Its label read before its page was left (a paged list); else read at the choice.
    std::optional<std::string> label;
  };

  // The texts of an XPath that finds a button, link or submit/button input by its exact
  // (white-space normalised) text or value. Any text is quoted safely, apostrophes included.
  static std::string action_xpath(const std::string& text);

 private:
  friend class KalvorAutomationTestPeer;

  // Browser start. Virtual so that tests can start a scripted session instead of a browser.
  virtual std::unique_ptr<webdriver::WebDriver> launch_chrome(
      const webdriver::ChromeOptions& options);
  virtual std::unique_ptr<webdriver::WebDriver> launch_firefox(
      const webdriver::FirefoxOptions& options);
  std::shared_ptr<webdriver::WebDriver> start_browser(const std::filesystem::path& downloads);
  void configure_chrome_downloads(webdriver::WebDriver& driver,
                                  const std::filesystem::path& downloads);
  AutomationResult run_steps();
  // One typed event for this run's declaration.
  void tell(RunEvent event);
  // `saved_pdf` is the certified PDF once it has been saved, for a run that fails afterwards.
  // The run of an already certified PDF: the declaration type, then the upload.
  AutomationResult upload_certified(webdriver::WebDriver& driver);
  // "theory" or "practice" for the upload: the queue's answer, else asked; nothing if refused.
  std::optional<std::string> declaration_type_to_upload();
  AutomationResult certify_and_upload(webdriver::WebDriver& driver,
                                      std::filesystem::path& saved_pdf);
  // A WebDriver error of the page work that leaves no browser to talk to: a closed window, a
  // driver or browser that died. Asks the session once to tell it from a page's own failure.
  bool browser_lost(const webdriver::WebDriverError& error);
  // The HTTP status of the page shown when the service failed to answer it (500 and above), as
  // the browser's navigation timing reports it. A 4xx page is the service's own answer (a
  // refused sign-in), which the step's message already covers.
  std::optional<int> service_error_status() noexcept;
  // Ends what is left of the session and raises the Greek sentence for a lost browser.
  [[noreturn]] void report_lost_browser(const std::filesystem::path& saved_pdf);
  void wipe_credentials() noexcept;
  // The credentials the sign-in steps type: the session's in a queue, else the run's own.
  const std::string& sign_in_username() const {
    return browser_session ? browser_session->username() : username;
  }
  const std::string& sign_in_password() const {
    return browser_session ? browser_session->password() : password;
  }
  // Ends the run as stopped when the user asked for it (see stop_requested).
  void checkpoint() const;
  // The certification service shows a page past its sign-in: its file form or the personal
  // details before it (a sign-in it still remembers).
  bool past_certification_sign_in(webdriver::WebDriver& driver);

  // Element waits and clicks shared by every page step.
  webdriver::Element wait_unique(webdriver::WebDriver& driver, webdriver::By by,
                                 const std::string& selector, const std::string& description,
                                 std::optional<double> timeout_seconds = std::nullopt,
                                 bool visible_only = true);
  // `starts_download`: the element starts a download, so the click returns once it is done
  // and never waits for a page (see WebDriver::element_click_without_page_wait).
  void click(webdriver::WebDriver& driver, const webdriver::Element& element,
             bool starts_download = false);
  void click_action(webdriver::WebDriver& driver, const std::string& text,
                    std::optional<double> timeout_seconds = std::nullopt,
                    bool starts_download = false);
  void dismiss_cookie_notice(webdriver::WebDriver& driver);
  void select_radio_by_label(webdriver::WebDriver& driver, const std::string& label_text);

  // Certification steps, in the order run() calls them (certification_*.cpp). Virtual so that
  // tests of the run's frame can script their outcome.
  virtual void open_service(webdriver::WebDriver& driver);
  virtual void open_taxisnet(webdriver::WebDriver& driver);
  virtual void authenticate(webdriver::WebDriver& driver);
  virtual void authorize(webdriver::WebDriver& driver);
  virtual void advance_to_upload(webdriver::WebDriver& driver);
  virtual void upload_pdf(webdriver::WebDriver& driver);
  virtual void choose_sms(webdriver::WebDriver& driver);
  // Returns the path of the certified PDF.
  virtual std::filesystem::path save_verified_pdf(webdriver::WebDriver& driver);

  // --- Certification helpers (certification_upload.cpp, certified_pdf.cpp) ---
  // The file inputs behind the displayed "Επιλέξτε αρχείο" pickers first, then all others.
  std::vector<webdriver::Element> wait_for_upload_inputs(webdriver::WebDriver& driver);
  // {"count", "name", "size", "value"} of the input's file list, read within the page.
  nlohmann::json selected_file(webdriver::WebDriver& driver, const webdriver::Element& input);
  // Puts the PDF into one input, proving it by its file list; a refusing input is exposed and
  // tried once more. Returns the selection record.
  nlohmann::json set_upload_file(webdriver::WebDriver& driver, const webdriver::Element& input,
                                 const std::filesystem::path& pdf);
  void make_download_folder_again();
  DownloadSnapshot download_snapshot();
  std::filesystem::path wait_for_download(const DownloadSnapshot& baseline);
  std::filesystem::path next_verified_pdf_path();
  std::filesystem::path download_pdf_through_browser(webdriver::WebDriver& driver,
                                                     const std::string& download_url);
  std::filesystem::path pick_verified_pdf_by_hand();
  void announce(const std::string& line);  // one status line, when a callback is set
  // Raises AutomationError unless the page now shown may receive the credentials: served over
  // https, or from an origin the settings name as a local test origin.
  void require_safe_sign_in_page(webdriver::WebDriver& driver);
  // --- end of certification helpers ---

  // --- Candidate upload (candidate_upload.cpp, candidate_search.cpp, attachment_type.cpp,
  // attachment_upload.cpp). The steps are virtual so that tests of a sequence can script the
  // steps it calls. ---

  // The upload to the candidate; `declaration_type` is "theory" or "practice". True when the
  // file was uploaded, false when the user stopped at one of its questions.
  virtual bool upload_to_candidate(webdriver::WebDriver& driver,
                                   const std::filesystem::path& verified_pdf,
                                   const std::string& declaration_type);
  virtual pdf_identity::CandidateIdentity read_candidate_identity(
      const std::filesystem::path& verified_pdf);
  std::optional<CandidateSearch> confirm_candidate_search(
      const pdf_identity::CandidateIdentity& identity);
  virtual void login_to_driving_school(webdriver::WebDriver& driver);
  // "credentials", "authorization" or "portal".
  std::string wait_for_portal_state(webdriver::WebDriver& driver, double limit_seconds);

  virtual void open_candidates(webdriver::WebDriver& driver);
  virtual std::vector<CandidateLink> candidate_links(webdriver::WebDriver& driver);
  virtual std::vector<CandidateLink> apply_candidate_filter(webdriver::WebDriver& driver,
                                                            const std::string& query_text);
  virtual bool choose_candidate(webdriver::WebDriver& driver, const std::string& surname,
                                const std::string& tax_id);
  // The links of the page of results shown, once its busy indicators have gone.
  std::vector<CandidateLink> read_result_page(webdriver::WebDriver& driver);
  // Pages the list to `page` (from 0) through its paginator.
  void show_result_page(webdriver::WebDriver& driver, int page);

  virtual webdriver::Element open_upload_dialog(webdriver::WebDriver& driver);
  std::vector<webdriver::Element> open_attachment_options(webdriver::WebDriver& driver);
  // Returns the chosen type's label as shown.
  virtual std::string select_attachment_type(webdriver::WebDriver& driver,
                                             const webdriver::Element& dialog,
                                             const std::string& declaration_type);

  bool set_chromium_dropzone_file(webdriver::WebDriver& driver, const std::string& pdf_path);
  virtual void upload_verified_pdf(webdriver::WebDriver& driver, const webdriver::Element& dialog,
                                   const std::filesystem::path& verified_pdf,
                                   const std::string& attachment_type_label);
  void select_attachment_type_again(webdriver::WebDriver& driver,
                                    const std::string& attachment_type_label);
  // After the add: reads the notices until one tells the outcome or the settle time passes;
  // raises AutomationError for a reported failure (school_service.cpp has the service's own).
  void read_add_outcome(webdriver::WebDriver& driver);
  // After a success: the file's name looked for on the record page, and the finding logged.
  void confirm_on_record(webdriver::WebDriver& driver, const std::string& file_name);
  // Raises the sentence for what the driving-school page shows of its service: the sign-in
  // expired (always), an error answer (`step_message` with the cause), or, once the step's
  // wait has ended (`step_ended`), a request left unanswered. Returns when none holds
  // (school_service.cpp).
  void check_school_service(webdriver::WebDriver& driver, const std::string& step_message,
                            bool step_ended);
  // After a step of the upload failed with `step_message` (empty for a WebDriver error):
  // raises the expired sign-in's message, or the step's message with the service's error,
  // when the page shows either; returns otherwise.
  void explain_school_failure(webdriver::WebDriver& driver, const std::string& step_message);
  // The sign-in to the driving-school service expired: the upload was not done, and where the
  // certified PDF is.
  std::string expired_sign_in_message() const;
  void pause(double production_seconds) const;

  // The certified PDF being uploaded, named in the message of an expired sign-in.
  std::filesystem::path uploading_pdf_;
  // The page of a paged candidate list now shown, from 0.
  int result_page_ = 0;
  // What the run is doing, named by its failure.
  RunStage stage_ = RunStage::browser_start;
  // The certification service kept this browser's sign-in: the Taxisnet steps have nothing to do.
  bool certification_signed_in_ = false;
  bool browser_lost_ = false;
};

}  // namespace velmora::automation
