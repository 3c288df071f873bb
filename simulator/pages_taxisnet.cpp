// Pages of the simulated Taxisnet sign-in (GSIS style): the credentials form and the consent page.

#include <string>

#include "simulator/pages.h"

namespace velmora::simulator::pages {
namespace {

// Each page builder below assembles an HTML fragment as a string and hands it to layout, which
// wraps it in the shared header, panel and this inline stylesheet. The builders keep no state
// between calls: the tx value travels in a hidden field of both forms, so each POST carries it
// back. Class names here must match those written in the fragments, such as alert, client,
// demo-hint and secondary.
constexpr const char* STYLE = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", Arial, sans-serif; background: #eef1f5; color: #222; }
header { background: #0d2f5a; color: #fff; padding: 16px 28px; font-size: 19px; }
header b { letter-spacing: 1px; }
.panel { max-width: 440px; margin: 48px auto; background: #fff; padding: 28px 32px; border-radius: 4px;
         box-shadow: 0 1px 4px rgba(0,0,0,.2); }
h1 { font-size: 21px; margin: 0 0 18px; }
label { display: block; margin: 14px 0 4px; font-weight: bold; }
input[type=text], input[type=password] { width: 100%; padding: 9px; font-size: 16px; border: 1px solid #8a94a3; }
button { margin-top: 20px; padding: 10px 22px; font-size: 16px; border: 0; background: #0d5db8; color: #fff; cursor: pointer; }
button.secondary { background: #d9dee5; color: #222; margin-left: 8px; }
.alert { background: #fbe3e4; color: #8a1f11; border: 1px solid #e5a3a6; padding: 10px 12px; margin-bottom: 12px; }
.client { color: #445; font-size: 14px; margin-bottom: 8px; }
.demo-hint { margin-top: 22px; padding: 10px 12px; background: #fff7bf; border-left: 5px solid #e2c400; font-size: 14px; }
ul { padding-left: 20px; }
)CSS";

// Only the title is escaped here. The body and script go in as raw markup, so callers must escape
// each dynamic value before passing it.
std::string layout(const std::string& title, const std::string& body,
                   const std::string& script = {}) {
  // The script element follows the panel, so the form is already parsed when the script runs. An
  // empty script leaves the element out altogether.
  return "<!DOCTYPE html><html lang=\"el\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
         "</title><style>" + STYLE +
         "</style></head><body><header><b>ΓΓΠΣΨΔ</b> · Taxisnet · Αυθεντικοποίηση χρήστη</header>"
         "<div class=\"panel\">" +
         body + "</div>" + (script.empty() ? "" : "<script>" + script + "</script>") +
         "</body></html>";
}

}  // namespace

std::string taxisnet_login(const TaxisnetLogin& login) {
  std::string body =
      "<h1>Σύνδεση με κωδικούς Taxisnet</h1><div class=\"client\">Για την υπηρεσία: " +
      escape(login.client_name) + "</div>";
  if (!login.error.empty())
    body += "<div class=\"alert\" id=\"login-error\">" + escape(login.error) + "</div>";
  // The simulated_user field starts at 0 and is posted with the credentials; only the script below
  // changes it to 1, which lets the receiver tell the two kinds of sign-in apart.
  body +=
      "<form method=\"post\" action=\"/oauth2/login\" id=\"login-form\" autocomplete=\"off\">"
      "<input type=\"hidden\" name=\"tx\" value=\"" +
      escape(login.tx) +
      "\"><input type=\"hidden\" name=\"simulated_user\" id=\"simulated_user\" value=\"0\">"
      "<label for=\"j_username\">Χρήστης</label><input type=\"text\" id=\"j_username\" "
      "name=\"j_username\">"
      "<label for=\"j_password\">Κωδικός</label><input type=\"password\" id=\"j_password\" "
      "name=\"j_password\">"
      "<button type=\"submit\" id=\"btn-login-submit\">Σύνδεση</button></form>";
  // The hint depends on the username alone. With a username but no password, it says the password
  // is shown in the Velmora window; both branches close the strong tag opened before them.
  if (!login.demo_username.empty())
    body += "<div class=\"demo-hint\">Επίδειξη: χρήστης <strong>" + escape(login.demo_username) +
            (login.demo_password.empty()
                 ? std::string("</strong>· ο κωδικός εμφανίζεται στο παράθυρο του Velmora.</div>")
                 : "</strong>, κωδικός <strong>" + escape(login.demo_password) + "</strong></div>");
  std::string script;
  // Values go through script_json rather than escape because browsers do not decode HTML entities
  // inside a script element. With ms at 1500, the form is filled and sent 1.5 seconds after the
  // script runs. This does not depend on the hint being shown.
  if (login.simulated_user) {
    // A person signing in by hand: types the credentials, then presses "Σύνδεση".
    script = "var USER = " +
             script_json({{"u", login.demo_username},
                          {"p", login.demo_password},
                          {"ms", login.simulated_user_delay_ms}}) +
             ";" + R"JS(
setTimeout(function () {
  document.getElementById('j_username').value = USER.u;
  document.getElementById('j_password').value = USER.p;
  document.getElementById('simulated_user').value = '1';
  document.getElementById('login-form').submit();
}, USER.ms);
)JS";
  }
  return layout("Taxisnet - Σύνδεση", body, script);
}

// Both buttons submit the same form and share the name decision, so the one pressed determines
// whether allow or deny is posted. A scripted submit() call would send neither value.
std::string taxisnet_consent(const std::string& tx, const std::string& client_name) {
  std::string body =
      "<h1>Εξουσιοδότηση</h1><p>Η υπηρεσία «" + escape(client_name) +
      "» ζητά πρόσβαση στα παρακάτω στοιχεία του μητρώου σας:</p>"
      "<ul><li>Α.Φ.Μ.</li><li>Ονοματεπώνυμο</li><li>Πατρώνυμο και έτος γέννησης</li></ul>"
      "<form method=\"post\" action=\"/oauth2/login/authorize\">"
      "<input type=\"hidden\" name=\"tx\" value=\"" +
      escape(tx) +
      "\"><button type=\"submit\" name=\"decision\" value=\"allow\" "
      "id=\"btn-consent\">Αποστολή</button>"
      "<button type=\"submit\" name=\"decision\" value=\"deny\" "
      "class=\"secondary\">Ακύρωση</button>"
      "</form>";
  return layout("Taxisnet - Εξουσιοδότηση", body);
}

std::string taxisnet_message(const std::string& title, const std::string& message) {
  // The title is passed to layout unescaped because layout escapes it itself; the heading needs
  // its own escape call.
  return layout(title, "<h1>" + escape(title) + "</h1><p>" + escape(message) + "</p>");
}

}  // namespace velmora::simulator::pages
