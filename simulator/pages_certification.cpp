// Pages of the simulated document-certification service (gov.gr style, plain HTML and a little JS).

#include <string>

#include "simulator/pages.h"

namespace velmora::simulator::pages {

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
// Both kinds of quote are replaced, which lets the result stand in a quoted attribute as well as
// in text: a<"b" becomes a&lt;&quot;b&quot;. The bytes of multi-byte UTF-8 letters match none of
// the cases and pass through unchanged.
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string script_json(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', true);  // ASCII only
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out.push_back(c);
  }
  return out;
}

namespace {

// The class names are shared with the markup built below. One of them carries behaviour:
// "native-file refusing" sets display to none, which is what inputVisible() in the upload script
// tests for.
constexpr const char* STYLE = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", Arial, sans-serif; color: #0b0c0c; background: #fff; font-size: 16px; }
header.govgr { background: #003476; color: #fff; padding: 14px 32px; font-weight: bold; font-size: 20px; }
header.govgr small { font-weight: normal; font-size: 14px; margin-left: 12px; opacity: .85; }
main { max-width: 760px; margin: 0 auto; padding: 24px 32px 120px; }
h1 { font-size: 28px; margin: 8px 0 20px; }
h2 { font-size: 20px; margin: 24px 0 12px; }
p.lead { font-size: 18px; }
.btn { display: inline-block; background: #00703c; color: #fff; border: 0; padding: 10px 18px; font-size: 17px;
       cursor: pointer; text-decoration: none; box-shadow: 0 2px 0 #002d18; margin: 12px 0; }
.btn.secondary { background: #f3f2f1; color: #0b0c0c; box-shadow: 0 2px 0 #929191; }
.btn-success { background: #00703c; }
.error-summary { border: 4px solid #d4351c; padding: 12px 16px; margin-bottom: 20px; color: #d4351c; font-weight: bold; }
.choice { display: block; margin: 10px 0; padding: 8px 0; font-size: 18px; cursor: pointer; }
.choice input { width: 22px; height: 22px; vertical-align: middle; margin-right: 10px; }
.radio-row { margin: 10px 0; font-size: 18px; }
.radio-row input { width: 22px; height: 22px; vertical-align: middle; margin-right: 10px; }
.providers button { display: block; width: 100%; text-align: left; margin: 10px 0; padding: 16px; font-size: 18px;
                    border: 2px solid #003476; background: #fff; cursor: pointer; }
.providers button:disabled { border-color: #b1b4b6; color: #6f777b; cursor: not-allowed; }
.providers .sub { display: block; font-size: 14px; color: #505a5f; }
dl.summary { display: grid; grid-template-columns: 220px 1fr; border-top: 1px solid #b1b4b6; }
dl.summary dt, dl.summary dd { margin: 0; padding: 8px 0; border-bottom: 1px solid #b1b4b6; }
dl.summary dt { font-weight: bold; }
.file-box { border: 2px dashed #505a5f; padding: 18px; margin: 12px 0; position: relative; }
.file-picker { display: inline-block; background: #1d70b8; color: #fff; padding: 8px 16px; cursor: pointer; border: 0;
               font-size: 16px; }
.native-file { position: absolute; width: 0.1px; height: 0.1px; opacity: 0; overflow: hidden; z-index: -1; }
.native-file.refusing { display: none; }
.file-name { margin-left: 12px; color: #505a5f; }
.supporting { margin: 12px 0; padding: 8px; background: #f3f2f1; }
.radio-input { width: 22px; height: 22px; vertical-align: middle; }
.demo-hint { margin-top: 24px; padding: 10px 14px; background: #fff7bf; border-left: 6px solid #ffdd00; font-size: 15px; }
.cookie-notice { position: fixed; left: 0; right: 0; bottom: 0; background: #f3f2f1; border-top: 4px solid #1d70b8;
                 padding: 12px 32px; font-size: 15px; z-index: 10; }
.cookie-notice button { margin-left: 16px; }
.otp input { font-size: 24px; letter-spacing: 6px; width: 200px; padding: 6px; }
.pending { color: #505a5f; }
.spinner { display: inline-block; width: 18px; height: 18px; border: 3px solid #b1b4b6; border-top-color: #1d70b8;
           border-radius: 50%; animation: spin 1s linear infinite; vertical-align: middle; margin-right: 8px; }
@keyframes spin { to { transform: rotate(360deg); } }
)CSS";

// Takes the cookie's name from the button's data-cookie attribute, so this script is the same text
// on each page. The cookie has no expiry and lasts for the browser session; path=/ makes it count
// for the whole site. The notice is removed without reloading the page.
constexpr const char* COOKIE_SCRIPT = R"JS(
function velmoraAcceptCookies(button) {
  document.cookie = button.getAttribute('data-cookie') + '=1; path=/; SameSite=Lax';
  var notice = document.getElementById('cookie-notice');
  if (notice) notice.remove();
}
)JS";

// Wraps a page's body in the common frame. The title, the error and the cookie name are escaped
// here; body and script are inserted as they are, so callers must escape the variable text they
// put into them.
std::string layout(const CertificationPage& page, const std::string& title, const std::string& body,
                   const std::string& script = {}) {
  std::string html =
      "<!DOCTYPE html><html lang=\"el\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
      " - Ψηφιακή Βεβαίωση Εγγράφου</title><style>" + STYLE +
      "</style></head><body><header class=\"govgr\">gov.gr<small>Ψηφιακή Βεβαίωση Εγγράφου</small>"
      "</header><main>";
  if (!page.error.empty())
    html += "<div class=\"error-summary\" role=\"alert\">" + escape(page.error) + "</div>";
  html += body;
  html += "</main>";
  if (page.notice) {
    html +=
        "<div class=\"cookie-notice\" id=\"cookie-notice\">Η υπηρεσία χρησιμοποιεί μόνο τα "
        "απαραίτητα cookies για "
        "τη λειτουργία της.<button type=\"button\" class=\"btn secondary\" data-cookie=\"" +
        escape(page.consent_cookie) +
        "\" onclick=\"velmoraAcceptCookies(this)\">Ενημερώθηκα</button></div>";
  }
  // The script element comes last in the body because page scripts look up their elements as soon
  // as they run; placed earlier, those lookups would find nothing. The cookie function is written
  // on each page, with or without the notice.
  html += "<script>";
  html += COOKIE_SCRIPT;
  html += script;
  html += "</script></body></html>";
  return html;
}

// Neither argument is escaped, so pass only fixed paths or paths built from numbers. The default
// "get" merely opens the next page; the personal-details step asks for "post".
std::string continue_form(const std::string& action, const std::string& method = "get") {
  return "<form method=\"" + method + "\" action=\"" + action +
         "\"><button type=\"submit\" class=\"btn\">\n        Συνέχεια\n      </button></form>";
}

}  // namespace

std::string certification_start(const CertificationPage& page) {
  // Without preselection no radio button is checked and none is marked as required, so the form
  // can be sent with no "choice" field at all.
  const char* checked = page.scenario.document_preselected ? " checked" : "";
  std::string body =
      "<h1>Ψηφιακή βεβαίωση εγγράφων</h1>"
      "<p class=\"lead\">Επιλέξτε τι θέλετε να βεβαιώσετε ψηφιακά.</p>"
      "<form method=\"post\" action=\"/start/\">"
      "<label class=\"choice\"><input type=\"radio\" name=\"choice\" value=\"signature\"> Βεβαίωση "
      "γνησίου "
      "υπογραφής</label>"
      "<label class=\"choice\"><input type=\"radio\" name=\"choice\" value=\"document\"" +
      std::string(checked) +
      "> Ψηφιακή Βεβαίωση Εγγράφου</label>"
      "<label class=\"choice\"><input type=\"radio\" name=\"choice\" value=\"solemn\"> Υπεύθυνη "
      "δήλωση</label>"
      "<button type=\"submit\" class=\"btn\">Συνέχεια</button></form>";
  return layout(page, "Έναρξη", body);
}

std::string certification_auth_info(const CertificationPage& page) {
  std::string body =
      "<h1>Ψηφιακή Βεβαίωση Εγγράφου</h1>"
      "<p class=\"lead\">Για να συνεχίσετε, συνδεθείτε με τους κωδικούς σας. Θα χρειαστείτε το "
      "έγγραφο σε μορφή "
      "PDF και το κινητό σας τηλέφωνο για τον κωδικό μίας χρήσης.</p>" +
      continue_form("/auth/provider/");
  return layout(page, "Ταυτοποίηση", body);
}

// The pressed button is itself the form's data: Taxisnet sends provider=gsis. The bank button is
// disabled, so the browser cannot submit with it.
std::string certification_provider(const CertificationPage& page) {
  std::string body =
      "<h1>Επιλέξτε τρόπο σύνδεσης</h1>"
      "<form method=\"post\" action=\"/auth/provider/\" class=\"providers\">"
      "<button type=\"submit\" name=\"provider\" value=\"gsis\"><span "
      "class=\"name\">Taxisnet</span>"
      "<span class=\"sub\">Σύνδεση με τους κωδικούς της ΓΓΠΣΨΔ</span></button>"
      "<button type=\"submit\" name=\"provider\" value=\"bank\" disabled><span "
      "class=\"name\">Τραπεζικοί κωδικοί"
      "</span><span class=\"sub\">Δεν διατίθεται στην επίδειξη</span></button></form>";
  return layout(page, "Τρόπος σύνδεσης", body);
}

// The step number appears in the heading and in the form's target: step 1 of 2 reads "(1 από 2)"
// and posts to /personal_info/1/. The personal details are fixed text and do not depend on the
// scenario.
std::string certification_personal_info(const CertificationPage& page, int number, int total) {
  std::string body = "<h1>Επιβεβαίωση στοιχείων (" + std::to_string(number) + " από " +
                     std::to_string(total) +
                     ")</h1>"
                     "<p>Ελέγξτε ότι τα στοιχεία σας είναι σωστά.</p>"
                     "<dl class=\"summary\"><dt>Ονοματεπώνυμο</dt><dd>ΔΟΚΙΜΑΣΤΙΚΟΣ ΧΡΗΣΤΗΣ</dd>"
                     "<dt>Α.Φ.Μ.</dt><dd>123456783</dd>"
                     "<dt>Κινητό τηλέφωνο</dt><dd>69******12</dd></dl>" +
                     continue_form("/personal_info/" + std::to_string(number) + "/", "post");
  return layout(page, "Προσωπικά στοιχεία", body);
}

// Builds the upload page in the variant the scenario asks for: the kind of picker, how the
// language labels are tied to their buttons, whether and when a second file input appears, and
// whether the elements are replaced after loading. The first two only change the markup;
// replacement and late insertion happen in the browser, driven by the UPLOAD object.
std::string certification_upload(const CertificationPage& page) {
  const Scenario& s = page.scenario;
  // Used twice, for the class that hides the input and for the script's check on how a file
  // arrived. Both must come from the same value: the check lets a visible input through.
  const bool refusing = s.input_refuses_keys;
  std::string input = std::string(
                          "<input type=\"file\" id=\"document-file\" name=\"document\" "
                          "accept=\"application/pdf,.pdf\" class=\"native-file") +
                      (refusing ? " refusing" : "") + "\">";
  // With "for", the browser opens the file chooser itself through the label. With any other value
  // the picker is a plain button that does nothing until wire() gives it a click handler.
  std::string picker = s.picker == "for" ? "<label for=\"document-file\" class=\"file-picker\" "
                                           "id=\"file-picker\">Επιλέξτε αρχείο</label>"
                                         : "<button type=\"button\" class=\"file-picker\" "
                                           "id=\"file-picker\">Επιλέξτε αρχείο</button>";
  // Must keep a single outer element with no text before it: the late variant parses this string
  // in the browser and inserts only the first child node.
  std::string supporting =
      "<div class=\"supporting\" id=\"supporting\">Συνοδευτικό έγγραφο (προαιρετικό): "
      "<input type=\"file\" name=\"supporting_document\"></div>";

  std::string language;
  // "nested" puts each radio button inside its label; otherwise label and button are siblings tied
  // by for and id. Name and values are the same in both, so the form sends language=el or
  // language=en either way.
  if (s.language_label == "nested") {
    language =
        "<div class=\"radio-row\"><label><input type=\"radio\" name=\"language\" value=\"el\"> "
        "Ελληνικά</label></div>"
        "<div class=\"radio-row\"><label><input type=\"radio\" name=\"language\" value=\"en\"> "
        "Αγγλικά</label></div>";
  } else {
    language =
        "<div class=\"radio-row\"><input type=\"radio\" class=\"radio-input\" id=\"language-el\" "
        "name=\"language\" "
        "value=\"el\"> <label for=\"language-el\">Ελληνικά</label></div>"
        "<div class=\"radio-row\"><input type=\"radio\" class=\"radio-input\" id=\"language-en\" "
        "name=\"language\" "
        "value=\"en\"> <label for=\"language-en\">Αγγλικά</label></div>";
  }

  std::string body =
      "<h1>Μεταφόρτωση εγγράφου</h1>"
      "<form method=\"post\" action=\"/document/upload/\" enctype=\"multipart/form-data\" "
      "id=\"upload-form\">";
  // Placed ahead of the PDF box, so the first file input on the page is then not the one for the
  // document.
  if (s.extra_file_input == "at_load") body += supporting;
  // Picker and document input share the box because the button's handler searches "#file-box
  // input[type=file]". The supporting input stays outside it and cannot be opened by mistake.
  body += "<h2>Έγγραφο PDF</h2><div class=\"file-box\" id=\"file-box\">" + picker + input +
          "<span class=\"file-name\" id=\"file-name\">Δεν επιλέχθηκε αρχείο</span></div>"
          "<h2>Γλώσσα εγγράφου</h2>" +
          language + "<button type=\"submit\" class=\"btn\">Συνέχεια</button></form>";

  // The supporting markup is handed to the script only when it has to be added later; otherwise
  // that entry is empty. It contains tags, which is why the object goes through script_json before
  // it enters the script element.
  nlohmann::json config = {
      {"refusing", refusing},
      {"replace", s.upload_replaces_inputs},
      {"replace_ms", s.timings.render_replace_ms},
      {"late_input", s.extra_file_input == "after_render"},
      {"late_input_ms", s.timings.late_input_ms},
      {"supporting", s.extra_file_input == "after_render" ? supporting : std::string()}};
  // wire() runs again after the replacement because cloneNode does not copy handlers set as
  // properties; without it the new button would be dead and the file name would no longer update.
  // It looks the elements up afresh each time, so it binds to the clones. pickerUsed lives outside
  // wire() and so survives the replacement: one click on the picker, before or after it, is enough
  // for a refusing input to accept files from then on. A refused file is cleared from the input,
  // so it is not sent with the form.
  std::string script = "var UPLOAD = " + script_json(config) + ";" + R"JS(
// A refusing input drops files that did not come through the picker while it is invisible.
var pickerUsed = false;
function inputVisible(input) {
  var style = getComputedStyle(input);
  return style.display !== 'none' && style.visibility !== 'hidden' && input.offsetWidth > 0;
}
function wire() {
  var input = document.getElementById('document-file');
  var picker = document.getElementById('file-picker');
  var label = document.getElementById('file-name');
  if (picker && picker.tagName === 'BUTTON') {
    picker.onclick = function () { pickerUsed = true; document.querySelector('#file-box input[type=file]').click(); };
  } else if (picker) {
    picker.onclick = function () { pickerUsed = true; };
  }
  input.onchange = function () {
    if (UPLOAD.refusing && !pickerUsed && !inputVisible(input)) {
      input.value = '';
      label.textContent = 'Το αρχείο δεν επιλέχθηκε. Χρησιμοποιήστε το «Επιλέξτε αρχείο».';
      return;
    }
    label.textContent = input.files.length ? input.files[0].name : 'Δεν επιλέχθηκε αρχείο';
  };
}
wire();
if (UPLOAD.replace) {
  // Re-render: the picker and the input are replaced by fresh elements, as a client framework does.
  setTimeout(function () {
    var picker = document.getElementById('file-picker');
    var input = document.getElementById('document-file');
    picker.replaceWith(picker.cloneNode(true));
    input.replaceWith(input.cloneNode(true));
    wire();
  }, UPLOAD.replace_ms);
}
if (UPLOAD.late_input) {
  setTimeout(function () {
    var holder = document.createElement('div');
    holder.innerHTML = UPLOAD.supporting;
    var form = document.getElementById('upload-form');
    form.insertBefore(holder.firstChild, form.firstChild);
  }, UPLOAD.late_input_ms);
}
)JS";
  return layout(page, "Μεταφόρτωση εγγράφου", body, script);
}

// Offers SMS or the Wallet app, with neither chosen at first. The simulated user only reacts to
// the SMS button, so whoever drives the page must still select it.
std::string certification_confirmation(const CertificationPage& page) {
  std::string body =
      "<h1>Τρόπος επιβεβαίωσης</h1><p>Πώς θέλετε να επιβεβαιώσετε την αίτηση;</p>"
      "<form method=\"post\" action=\"/document/confirmation/\" id=\"confirmation-form\">"
      "<div class=\"radio-row\"><label><input type=\"radio\" name=\"confirmation\" value=\"sms\" "
      "id=\"method-sms\"> "
      "Με αποστολή SMS στο κινητό σας</label></div>"
      "<div class=\"radio-row\"><label><input type=\"radio\" name=\"confirmation\" "
      "value=\"wallet\"> "
      "Με ειδοποίηση στην εφαρμογή Gov.gr Wallet</label></div>"
      "<button type=\"submit\" class=\"btn\">Συνέχεια</button></form>";
  std::string script;
  if (page.scenario.sms_user) {
    // The simulated user waits until SMS is chosen, then presses "Συνέχεια".
    script =
        "var SMS_DELAY = " + std::to_string(page.scenario.timings.sms_user_delay_ms) + ";" + R"JS(
var smsTimer = setInterval(function () {
  var radio = document.getElementById('method-sms');
  if (radio && radio.checked) {
    clearInterval(smsTimer);
    setTimeout(function () { document.getElementById('confirmation-form').submit(); }, SMS_DELAY);
  }
}, 100);
)JS";
  }
  return layout(page, "Τρόπος επιβεβαίωσης", body, script);
}

// Shows the code field and, when a demo code is passed in, a hint containing it. The simulated
// user reads the code from that hint, so the element id "demo-code" ties the markup to the script.
std::string certification_otp(const CertificationPage& page, const std::string& demo_code) {
  std::string body =
      "<h1>Κωδικός μίας χρήσης</h1><p>Στάλθηκε SMS με κωδικό στο κινητό σας. Πληκτρολογήστε τον "
      "για να "
      "ολοκληρωθεί η βεβαίωση.</p>"
      "<form method=\"post\" action=\"/document/otp/\" id=\"otp-form\" class=\"otp\">"
      "<label for=\"otp\">Κωδικός SMS</label><br><input id=\"otp\" name=\"otp\" "
      "inputmode=\"numeric\" "
      "autocomplete=\"one-time-code\" maxlength=\"6\"><br>"
      "<button type=\"submit\" class=\"btn\">Επιβεβαίωση</button></form>";
  if (!demo_code.empty())
    body += "<div class=\"demo-hint\">Επίδειξη: ο κωδικός SMS είναι <strong id=\"demo-code\">" +
            escape(demo_code) + "</strong></div>";
  std::string script;
  // Without a demo code there is no hint element to read from. The error condition stops the
  // simulated user after a failed attempt: otherwise it would send the form again each time the
  // page came back with an error.
  if (page.scenario.sms_user && !demo_code.empty() && page.error.empty()) {
    script =
        "var SMS_DELAY = " + std::to_string(page.scenario.timings.sms_user_delay_ms) + ";" + R"JS(
setTimeout(function () {
  document.getElementById('otp').value = document.getElementById('demo-code').textContent;
  document.getElementById('otp-form').submit();
}, SMS_DELAY);
)JS";
  }
  return layout(page, "Κωδικός SMS", body, script);
}

// The declaration's id gives both the displayed number and the download path: id 7 shows as
// VLM-100007 and is fetched from /document/download/7. The path is made from an integer and needs
// no escaping; the file name and the hash are escaped.
std::string certification_result(const CertificationPage& page, int declaration_id,
                                 const std::string& file_name, const std::string& sha256) {
  const std::string& mode = page.scenario.save_link;
  std::string download = "/document/download/" + std::to_string(declaration_id);
  std::string body =
      "<h1>Η βεβαίωση ολοκληρώθηκε</h1>"
      "<dl class=\"summary\"><dt>Αριθμός βεβαίωσης</dt><dd>VLM-" +
      std::to_string(100000 + declaration_id) + "</dd><dt>Αρχείο</dt><dd>" + escape(file_name) +
      "</dd><dt>SHA-256</dt><dd style=\"word-break:break-all\">" + escape(sha256) + "</dd></dl>";
  // Replaces the whole body, so neither the number nor a save link is shown. No script is passed
  // to layout either, so the page stays in this pending state until it is loaded again.
  if (mode == "never") {
    body =
        "<h1>Η βεβαίωση βρίσκεται σε επεξεργασία</h1><p class=\"pending\"><span "
        "class=\"spinner\"></span>"
        "Παρακαλούμε περιμένετε…</p>";
  } else if (mode == "no_href") {
    // The link has no href; its address is in data-target and is followed only by the click
    // handler. A client that reads href finds nothing here and has to click. Modes other than
    // "never" and "no_href" get an ordinary link with the same id.
    body +=
        "<p><a class=\"btn btn-success\" id=\"save-link\" role=\"button\" tabindex=\"0\" "
        "data-target=\"" +
        download +
        "\" onclick=\"location.href=this.getAttribute('data-target')\">Αποθήκευση</a></p>";
  } else {
    body += "<p><a class=\"btn btn-success\" id=\"save-link\" href=\"" + download +
            "\">Αποθήκευση</a></p>";
  }
  return layout(page, "Αποτέλεσμα", body);
}

std::string certification_message(const CertificationPage& page, const std::string& title,
                                  const std::string& message) {
  // The title goes to layout unescaped because layout escapes it for the title element; only the
  // copy in the heading is escaped here. Escaping it beforehand would turn "&" into "&amp;amp;" in
  // the browser's title.
  return layout(page, title,
                "<h1>" + escape(title) + "</h1><p>" + escape(message) +
                    "</p><p><a href=\"/start/\">Επιστροφή στην αρχή</a></p>");
}

}  // namespace velmora::simulator::pages
