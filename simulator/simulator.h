#pragma once
// A local stand-in for the document-certification service, Taxisnet and the driving-school
// service: three origins on 127.0.0.1 (one port each) serving plain HTML/CSS/JS pages. It keeps
// the state that tests read back (declarations, sign-ins, attachments per candidate) and has
// scenario switches for the hard cases the page steps must survive. The demo mode of the
// program runs against it.
//
// Every switch is reachable two ways: set_scenario() here, or POST /__sim/scenario with the
// same JSON and the control token on any of the three origins (see simulator/README.md).

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::simulator {

// Delays of the pages and of the simulated user. Small defaults suit tests and a live demo.
struct Timings {
  int search_debounce_ms = 300;        // typing in the candidate filter before it searches
  int search_busy_ms = 400;            // busy spinner of each candidate search
  int slow_list_ms = 15000;            // scenario slow_list: the list page renders this late
  int render_replace_ms = 400;         // scenario upload_replaces_inputs: inputs swapped this late
  int late_input_ms = 400;             // scenario extra_file_input "after_render"
  int sms_user_delay_ms = 1500;        // scenario sms_user: the simulated user acts this late
  int manual_sign_in_delay_ms = 1500;  // scenario manual_sign_in: the user signs in this late
  int preview_delay_ms = 0;            // drop zone: preview shown this long after a file arrives
  int add_busy_ms = 300;           // attachment dialog busy after "Προσθήκη αρχείου"
  int snack_bar_ms = 8000;         // snack-bar notifications stay this long
  int dialog_animation_ms = 200;   // dialogs fade and scale in, and out before they are removed
  int overlay_animation_ms = 150;  // the option list of a mat-select, likewise
  int snack_animation_ms = 150;    // snack-bars, likewise
  int entry_delay_ms = 1500;       // scenario taxisnet_entry "late": the entry appears this late
  int callback_linger_ms = 1500;   // scenario sign_in_callback "linger": time on the callback page
  int list_change_ms = 2000;       // scenario list_change: the shown list is re-rendered this late
  int options_change_ms = 1500;    // scenario option_labels: open options re-created this late
  int late_preview_ms = 20000;     // scenario preview "first_late": the first preview this late
  int add_rerender_ms = 300;       // scenario add_button "rerendered": the enabled button swapped
  // Every request to any origin (pages and API, not the control addresses) is answered this
  // late, plus a random part up to jitter_ms.
  int latency_ms = 0;
  int jitter_ms = 0;
  int late_notice_ms = 2000;         // scenario late_notice: the add's notice this long after
  int results_lag_ms = 1500;         // scenario stale_results: a search starts this late
  int page_change_ms = 300;          // scenario page_size: another page is shown this late
  int signed_out_redirect_ms = 400;  // an API answer 401: the app goes to the sign-in this late
};

// The scenario switches. Defaults describe the plain, well-behaved services.
struct Scenario {
  // Certification service
  bool cookie_notice = false;         // a cookie notice with "Ενημερώθηκα" on every page
  bool document_preselected = false;  // the document radio is already selected
  int personal_info_pages = 1;        // confirmation pages under "/personal_info/" (0..9)
  std::string extra_file_input = "none";  // "none" | "at_load" | "after_render"
  std::string picker = "for";             // "for": label for=…; "container": button in its box
  bool input_refuses_keys = false;        // the file input drops files until it is made visible
  bool upload_replaces_inputs = false;    // the upload page swaps its inputs while rendering
  std::string language_label = "nested";  // "nested": radio inside label; "for": label for=…
  std::string save_link = "normal";       // "normal" | "no_href" | "http_error" | "never"
  bool sms_user = false;  // a simulated user presses "Συνέχεια" and types the code
  // A signed-in session that starts another document from the start page goes straight past
  // the sign-in; false: every document signs in through Taxisnet again.
  bool certification_remembers = false;

  // Taxisnet
  bool taxisnet_refuses = false;        // every sign-in is refused
  bool manual_sign_in = false;          // a simulated user fills and sends the form
  bool taxisnet_remembers = true;       // a Taxisnet session skips the form on the next sign-in
  bool taxisnet_straight_back = false;  // driving school: no form, no consent, straight back

  // Driving-school service
  bool portal_signed_in = false;            // every visitor is already signed in
  std::string taxisnet_entry = "shown";     // "shown" | "missing" | "late" | "dead"
  std::string sign_in_callback = "normal";  // "normal" | "linger" | "stuck" | "fail"
  // "button" | "unresponsive" | "hidden_button" | "text_only"
  std::string candidates_action = "button";
  bool slow_list = false;               // the candidate list renders after Timings::slow_list_ms
  bool filter_in_address = true;        // typing writes "name" into the address
  bool address_drops_name = false;      // a "name" in the opening address is removed from it
  bool search_ignores_keys = false;     // the search field drops typed keys (script still works)
  std::string search_field = "normal";  // "normal" | "refuses" (keys and script values undone)
  bool duplicate_links = false;         // each result row carries two links to the record
  std::string result_layout = "table";  // "table" | "cards" | "cards_empty" (links outside rows)
  std::string result_links = "view";    // "view" | "create" | "with_other" (history link first)
  std::string list_change = "none";     // "none" | "rerender" | "reverse" | "remove_first"
  std::vector<std::string> attachment_types;  // empty: the service's usual list
  std::string rejection;                      // non-empty: the drop zone rejects with this text
  bool add_stays_disabled = false;  // add button stays disabled until the type is re-chosen
  bool error_after_add = false;     // the dialog closes, then an error notification
  bool error_in_dialog = false;     // the dialog stays open with an error inside it
  // "single" | "both_labels" | "two_uploads" (decoys first) | "add_label_only" | "none" | "dead"
  std::string upload_buttons = "single";
  bool options_open_at_start = false;    // the option list is open when the dialog appears
  bool two_selects = false;              // two type selects in the dialog; the first is a copy
  bool no_attachment_types = false;      // the select opens an empty list
  std::string option_labels = "stable";  // "stable" | "restyled" | "chosen_removed"
  // "prefixed" | "unprefixed" | "extra_disabled" | "all_disabled"
  std::string dropzone_input = "prefixed";
  bool dropzone_refuses_hidden = false;  // the input drops files until it is exposed
  std::string preview = "normal";        // "normal" | "first_late" | "never" | "long_text" |
                                         // "other_case"
  std::string add_button = "normal";     // "normal" | "never_enables" | "rerendered"
  bool select_gone_after_file = false;   // the select leaves the dialog once a file is taken
  std::string error_notice;              // non-empty: the add answers 200 with this error text
  bool late_notice = false;  // the dialog closes at the add; the notice comes from behind
  bool success_notice = true;  // a successful add shows "Το αρχείο προστέθηκε επιτυχώς."
  // "never" | "list" | "search" | "record" | "dialog" | "add": the sign-in ends at that request
  std::string session_expires_at = "never";
  // The sign-in is forgotten after every this many successful adds (0: it lasts), as it lapses
  // while the clerk deals with the next declaration: the next visit of the login page finds it
  // gone, and a new sign-in then works.
  int school_session_uploads = 0;
  bool stale_results = false;    // a search's rows come late, the old ones shown meanwhile
  bool loading_overlay = false;  // an overlay over the page while requests run
  bool select_trigger = false;   // the type select opens only from its inner trigger
  int page_size = 0;             // results per page with a paginator; 0: one page
  std::vector<std::string> disabled_types;  // attachment types shown but disabled

  // Faults of any origin, by request path ("" for none): the page answers HTTP 500, or its
  // answer never comes (held until reset(), a new value, or stop()).
  std::string error_page;
  std::string stalled_page;

  Timings timings;

  nlohmann::json to_json() const;
  // Applies the keys present in `patch` (a JSON object) on top of this scenario. Unknown keys
  // and wrong types raise std::invalid_argument naming the key.
  void merge(const nlohmann::json& patch);
};

inline constexpr const char* CONTROL_TOKEN_HEADER = "X-Velmora-Sim-Token";

struct CandidateSeed {
  std::string id;
  std::string surname;
  std::string first_name;
  std::string father_name;
  std::string tax_id;
  std::string license_category;
};

// The seeded candidates: Greek surnames with accents and a diaeresis, one surname shared by two
// candidates, nine-digit tax numbers (valid check digits, except 10431's "321654987"), and one
// candidate (10431) registered under a surname other than the one her declarations carry.
std::vector<CandidateSeed> default_candidates();

// The usual attachment types of the driving-school service, in its order.
std::vector<std::string> default_attachment_types();

struct SimulatorOptions {
  int certification_port = 0;  // 0: a free port
  int taxisnet_port = 0;
  int school_port = 0;
  std::string username = "demo";
  std::string password = "velmora-demo";
  std::string sms_code = "246810";
  bool show_demo_hints = true;  // show the demo credentials and SMS code on the pages
  // Whether the Taxisnet page's hint names the password too. The demo shows it in its own
  // window instead: a page on 127.0.0.1 is open to every account on the machine.
  bool hint_password = true;
  std::uint64_t max_upload_bytes = 5'000'000;      // certification service
  std::uint64_t max_attachment_bytes = 3'145'728;  // driving-school service
  // Everything the services keep in memory until a reset: the declarations (each counted twice,
  // for its certified copy) and the attachments. An upload past it is refused, so that no
  // program on the machine can fill the memory of the demo that serves it.
  std::uint64_t max_stored_bytes = 200'000'000;
  // Each record list (sign-ins, searches, downloads) keeps its newest entries up to this.
  std::size_t max_records = 10'000;
  Scenario scenario;                               // the scenario at start and after reset()
  // The token the control addresses (/__sim/…) require; empty: a random one, made once.
  std::string control_token;
  std::vector<CandidateSeed> candidates = default_candidates();
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the three ports on 127.0.0.1 and serves until stop(). Throws std::runtime_error
  // when a port cannot be bound.
  void start();
  void stop();

  std::string certification_origin() const;  // "http://127.0.0.1:<port>"
  std::string taxisnet_origin() const;
  std::string school_origin() const;
  std::string start_url() const;                 // certification origin + "/start/"
  std::string driving_school_login_url() const;  // school origin + "/driving-school-login"
  std::string driving_school_candidates_url()
      const;  // school origin + "/driving-school/candidates"

  const SimulatorOptions& options() const;

  // The control addresses answer only requests that carry this token in the header
  // CONTROL_TOKEN_HEADER (never in the address, which pages and logs could pass on): the demo
  // holds the clerk's uploaded
  // declarations, and no other program on the machine may read them or switch scenarios.
  const std::string& control_token() const;

  Scenario scenario() const;
  void set_scenario(const Scenario& scenario);
  void set_scenario(const nlohmann::json& patch);  // merged onto the current scenario

  // Everything recorded, as served at GET /__sim/state:
  // {"declarations":[…], "sign_ins":[…], "candidates":[{…,"attachments":[…]}], "searches":[…],
  //  "downloads":[…], "scenario":{…}}
  nlohmann::json state() const;
  // Forgets every declaration, sign-in, session and attachment and restores the start scenario.
  void reset();

  // The certified PDF of declaration `id` (1-based, as in state()), nullopt when unknown.
  std::optional<std::vector<std::uint8_t>> certified_pdf_bytes(int declaration_id) const;
  // The bytes of the attachment `index` (0-based) stored for candidate `candidate_id`.
  std::optional<std::vector<std::uint8_t>> attachment_bytes(const std::string& candidate_id,
                                                            std::size_t index) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Lower-level helpers, public for tests and the demo.

// The text compared by the candidate search: NFD, non-spacing marks removed, full upper-casing,
// white space collapsed.
std::string fold_text(const std::string& text);
// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const std::string& bytes);
// The declaration with a certification page appended; throws std::runtime_error when `pdf`
// cannot be read as a PDF.
std::string certify_pdf(const std::string& pdf, const std::string& certificate_text);

}  // namespace velmora::simulator
