// Routes of the simulated Taxisnet: the sign-in form and the consent page, for both services.

#include <algorithm>

#include "simulator/simulator_state.h"

namespace velmora::simulator {

// --- Taxisnet ----------------------------------------------------------------------------------

void Simulator::Impl::install_taxisnet_routes() {
  auto& s = taxisnet;
  // The tx must be a live transaction, because at() throws for an unknown one; both callers check
  // with count first. The error is empty on the first showing.
  auto login_page = [this](const std::string& tx, const std::string& error) {
    pages::TaxisnetLogin login;
    login.tx = tx;
    login.client_name = client_name(transactions.at(tx).client);
    login.error = error;
    if (options.show_demo_hints || scenario.manual_sign_in) {
      login.demo_username = options.username;
      // The password needs more than the username does: show_demo_hints alone fills in only the
      // name, and hint_password has no effect unless the outer condition holds.
      if (options.hint_password || scenario.manual_sign_in) login.demo_password = options.password;
    }
    login.simulated_user = scenario.manual_sign_in;
    login.simulated_user_delay_ms = scenario.timings.manual_sign_in_delay_ms;
    return pages::taxisnet_login(login);
  };
  auto unknown_transaction = [](httplib::Response& res) {
    res.status = 400;
    res.set_content(
        pages::taxisnet_message("Μη έγκυρο αίτημα",
                                "Το αίτημα σύνδεσης έληξε. Ξεκινήστε ξανά από την υπηρεσία."),
        HTML);
  };

  s.Get("/oauth2/login", [this, login_page, unknown_transaction](const httplib::Request& req,
                                                                 httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string tx = req.get_param_value("tx");
    // Every step that uses a tx tests it first, which also covers a missing one and one already
    // spent.
    if (!transactions.count(tx)) return unknown_transaction(res);
    if (scenario.taxisnet_straight_back && transactions.at(tx).client == "driving_school") {
      // Taxisnet remembers both the user and the consent: no page of its own is shown.
      Transaction t = transactions.at(tx);
      // t is a copy because erasing the entry would leave a reference dangling, and both its
      // client and return_url are still needed.
      transactions.erase(tx);
      std::string code = random_token();
      // The code is stored with its client so that the callback can refuse a code meant for the
      // other service.
      codes[code] = t.client;
      return res.set_redirect(t.return_url + "?code=" + code, 303);
    }
    // A remembered user skips only the form; the consent page still follows. The transaction is
    // kept, since that page needs it.
    if (scenario.taxisnet_remembers && taxisnet_sessions.count(cookie_value(req, taxis_cookie())))
      return res.set_redirect("/oauth2/login/authorize?tx=" + tx, 303);
    res.set_content(login_page(tx, {}), HTML);
  });
  s.Post("/oauth2/login", [this, login_page, unknown_transaction](const httplib::Request& req,
                                                                  httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string tx = req.get_param_value("tx");
    if (!transactions.count(tx)) return unknown_transaction(res);
    std::string username = req.get_param_value("j_username");
    // taxisnet_refuses turns down even the right credentials, and the visitor sees the same
    // message as for a wrong password.
    bool ok = !scenario.taxisnet_refuses && username == options.username &&
              req.get_param_value("j_password") == options.password;
    // Kept before the outcome is acted on, so failed attempts are recorded too. The record holds
    // the username but not the password.
    keep_record(sign_ins, {{"service", transactions.at(tx).client},
                           {"username", username},
                           {"ok", ok},
                           {"by_simulated_user", req.get_param_value("simulated_user") == "1"}});
    if (!ok) {
      res.status = 401;
      // The transaction survives a failed attempt, so the form can be sent again with the same tx.
      res.set_content(login_page(tx, "Λανθασμένο όνομα χρήστη ή κωδικός πρόσβασης."), HTML);
      return;
    }
    std::string sid = random_token();
    taxisnet_sessions.insert(sid);
    set_cookie(res, taxis_cookie(), sid);
    res.set_redirect("/oauth2/login/authorize?tx=" + tx, 303);
  });
  s.Get("/oauth2/login/authorize", [this, unknown_transaction](const httplib::Request& req,
                                                               httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string tx = req.get_param_value("tx");
    if (!transactions.count(tx)) return unknown_transaction(res);
    // This redirect cannot loop with the one in /oauth2/login: that one needs a known session and
    // this one a missing session.
    if (!taxisnet_sessions.count(cookie_value(req, taxis_cookie())))
      return res.set_redirect("/oauth2/login?tx=" + tx, 303);
    res.set_content(pages::taxisnet_consent(tx, client_name(transactions.at(tx).client)), HTML);
  });
  s.Post("/oauth2/login/authorize",
         [this, unknown_transaction](const httplib::Request& req, httplib::Response& res) {
           std::lock_guard lock(mutex);
           std::string tx = req.get_param_value("tx");
           auto found = transactions.find(tx);
           if (found == transactions.end()) return unknown_transaction(res);
           if (!taxisnet_sessions.count(cookie_value(req, taxis_cookie())))
             return res.set_redirect("/oauth2/login?tx=" + tx, 303);
           // Copied before the erase, as the iterator is invalid afterwards. The session check
           // above comes first, so a visitor sent back to sign in keeps the transaction.
           Transaction t = found->second;
           transactions.erase(found);
           // The transaction is gone whatever the decision, so sending the form again gets the 400
           // page. Any value but "allow" counts as a refusal: no code is issued and the visitor is
           // not sent back to the service.
           if (req.get_param_value("decision") != "allow") {
             res.set_content(
                 pages::taxisnet_message(
                     "Η εξουσιοδότηση ακυρώθηκε",
                     "Δεν δόθηκε πρόσβαση στην υπηρεσία. Μπορείτε να κλείσετε αυτή τη σελίδα."),
                 HTML);
             return;
           }
           std::string code = random_token();
           codes[code] = t.client;
           // Joining with "?code=" relies on return_url having no query of its own, as holds for
           // both services' callback addresses.
           res.set_redirect(t.return_url + "?code=" + code, 303);
         });
  // Reads no shared state, so it needs no lock.
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::taxisnet_message(
                        "Taxisnet", "Η σύνδεση ξεκινά από την υπηρεσία που χρησιμοποιείτε."),
                    HTML);
  });
}


}  // namespace velmora::simulator
