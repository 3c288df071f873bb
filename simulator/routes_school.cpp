// Routes of the simulated driving-school service: its login page, the sign-in callback, the app
// shell served for every route, and the API the app calls.

#include <algorithm>
#include <utility>

#include "simulator/simulator_state.h"

namespace velmora::simulator {

// --- driving-school service --------------------------------------------------------------------

void Simulator::Impl::install_school_routes() {
  auto& s = school;
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/driving-school-login", 302);
  });
  s.Get("/driving-school-login", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // std::exchange reads the flag and lowers it in one step, so each raise signs everyone out
    // once. It must come before the sign-in check; otherwise a visitor with a lapsed session would
    // be redirected into the app.
    if (std::exchange(school_expiry_due, false)) school_sessions.clear();
    if (school_signed_in(req)) return res.set_redirect("/driving-school", 303);
    res.set_content(pages::school_login(scenario, options.show_demo_hints, options.username), HTML);
  });
  s.Get("/driving-school-login/taxisnet", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Each visit opens a new transaction under its own tx, so two tabs signing in at once do not
    // disturb each other.
    std::string tx = random_token();
    transactions[tx] = {"driving_school", origin(school_port) + "/driving-school/oauth2/callback"};
    res.set_redirect(origin(taxisnet_port) + "/oauth2/login?tx=" + tx, 303);
  });
  // One app shell for every route of the service: the page's own router renders the route from
  // the address, as the real single-page application does.
  auto app = [this] {
    // Built afresh on each call, so a page load picks up the scenario as it stands then. It reads
    // shared state without locking; the calling handler must already hold mutex.
    json config = {{"user", options.username},
                   {"scenario", scenario.to_json()},
                   {"max_attachment_bytes", options.max_attachment_bytes}};
    return pages::school_app(config);
  };
  s.Get("/driving-school/oauth2/callback",
        [this, app](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          auto code = codes.find(req.get_param_value("code"));
          // The end check comes first because code may only be dereferenced when found. A code
          // issued to the certification service does not count as valid here.
          const bool valid = code != codes.end() && code->second == "driving_school";
          // A valid code is used up even when the "fail" scenario then turns the visitor away, so
          // the same address cannot be tried again after the switch changes.
          if (valid) codes.erase(code);
          if (!valid || scenario.sign_in_callback == "fail")
            return res.set_redirect("/driving-school-login", 303);
          // The session exists only from here on, after both refusals, so a failed callback leaves
          // no sign-in behind.
          std::string sid = random_token();
          school_sessions.insert(sid);
          set_cookie(res, school_cookie(), sid);
          if (scenario.sign_in_callback == "normal")
            return res.set_redirect("/driving-school", 303);
          // "linger" and "stuck": the callback is a route of the app, already signed in.
          res.set_content(app(), HTML);
        });
  s.Get("/driving-school/logout", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Only the session named by this browser's cookie ends; others stay signed in. An unknown or
    // missing cookie erases nothing, and the answer is the same.
    school_sessions.erase(cookie_value(req, school_cookie()));
    clear_cookie(res, school_cookie());
    res.set_redirect("/driving-school-login", 303);
  });

  // Page routes send a signed-out visitor to the login page, unlike the API routes, which answer
  // 401.
  auto guarded = [this, app](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!school_signed_in(req)) return res.set_redirect("/driving-school-login", 303);
    res.set_content(app(), HTML);
  };
  s.Get("/driving-school", guarded);
  s.Get("/driving-school/", guarded);
  s.Get("/driving-school/candidates", guarded);
  // The candidate's id in the address is not checked here: an unknown one still gets the app
  // shell, and the 404 comes from the API when the record is asked for.
  s.Get(R"(/driving-school/candidates/([^/]+)/(?:view|create|history))", guarded);

  // Returns true when the request may go on. On false the 401 answer is already filled in, and the
  // caller must return without touching it. It takes no lock, so the caller must hold mutex.
  auto api_guard = [this](const httplib::Request& req, httplib::Response& res) {
    if (school_signed_in(req)) return true;
    res.status = 401;
    res.set_content(json{{"message", "Απαιτείται σύνδεση."}}.dump(), JSON_TYPE);
    return false;
  };
  // The switches the app's pages act on, read by the app at every route change. Only the
  // switches: the recorded state stays behind the control token.
  s.Get("/driving-school/api/page-settings",
        [this, api_guard](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          if (!api_guard(req, res)) return;
          res.set_content(scenario.to_json().dump(), JSON_TYPE);
        });
  s.Get("/driving-school/api/candidates", [this, api_guard](const httplib::Request& req,
                                                            httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string query = req.get_param_value("name");
    // Expiry runs before the guard so that the very request that triggers it is the one that gets
    // 401. A request with a name passes both the "list" and the "search" point, a plain listing
    // only "list". The names are those Scenario::merge accepts for session_expires_at.
    expire_school_sessions_at("list");
    if (!query.empty()) expire_school_sessions_at("search");
    if (!api_guard(req, res)) return;
    // The query and the names go through the same folding so that they compare alike. An empty
    // query matches everyone.
    std::string folded = fold_text(query);
    json list = json::array();
    for (const auto& c : options.candidates) {
      // The name is tried as surname, then first name, in that order. With the default candidates
      // "Νικολάου" finds two people and "Νικολάου Ελένη" one, but "Ελένη Νικολάου" finds none.
      // Part of a tax number is enough.
      bool match = folded.empty() || fold_text(c.surname).find(folded) != std::string::npos ||
                   fold_text(c.surname + " " + c.first_name).find(folded) != std::string::npos ||
                   c.tax_id.find(folded) != std::string::npos;
      if (match)
        list.push_back({{"id", c.id},
                        {"surname", c.surname},
                        {"first_name", c.first_name},
                        {"father_name", c.father_name},
                        {"tax_id", c.tax_id},
                        {"license_category", c.license_category}});
    }
    // Recorded after the guard, so searches refused with 401 are not kept. The name is stored as
    // typed, not folded, and a plain listing is kept with an empty name.
    keep_record(searches, {{"name", query}, {"results", list.size()}});
    res.set_content(list.dump(), JSON_TYPE);
  });
  // The attachment types, asked by the dialog as it opens.
  s.Get("/driving-school/api/attachment-types",
        [this, api_guard](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          expire_school_sessions_at("dialog");
          if (!api_guard(req, res)) return;
          res.set_content(json(attachment_types_locked()).dump(), JSON_TYPE);
        });
  s.Get(R"(/driving-school/api/candidates/([^/]+))",
        [this, api_guard](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          expire_school_sessions_at("record");
          if (!api_guard(req, res)) return;
          // The pointer is null for an unknown id, and must be tested before any field is read.
          const CandidateSeed* c = candidate(req.matches[1]);
          if (!c) {
            res.status = 404;
            res.set_content(json{{"message", "Η εγγραφή δεν βρέθηκε."}}.dump(), JSON_TYPE);
            return;
          }
          json list = json::array();
          // operator[] adds an empty list for a candidate who has no attachments yet, so the
          // answer then holds an empty array. Only the size of each file is sent, not its bytes.
          for (const auto& a : attachments[c->id])
            list.push_back({{"file_name", a.file_name},
                            {"size", a.bytes.size()},
                            {"type_label", a.type_label},
                            {"added_at", a.added_at}});
          res.set_content(json{{"id", c->id},
                               {"surname", c->surname},
                               {"first_name", c->first_name},
                               {"father_name", c->father_name},
                               {"tax_id", c->tax_id},
                               {"license_category", c->license_category},
                               {"attachments", list},
                               {"attachment_types", attachment_types_locked()}}
                              .dump(),
                          JSON_TYPE);
        });
  s.Post(R"(/driving-school/api/candidates/([^/]+)/attachments)",
         [this, api_guard](const httplib::Request& req, httplib::Response& res) {
           std::lock_guard lock(mutex);
           expire_school_sessions_at("add");
           if (!api_guard(req, res)) return;
           // Sets the status and a JSON message together; returning its result ends the handler at
           // the failed check. It holds res by reference and so must not outlive this call.
           auto fail = [&res](int status, const std::string& message) {
             res.status = status;
             res.set_content(json{{"message", message}}.dump(), JSON_TYPE);
           };
           const CandidateSeed* c = candidate(req.matches[1]);
           if (!c) return fail(404, "Η εγγραφή δεν βρέθηκε.");
           std::string type_label =
               req.has_file("type_label") ? req.get_file_value("type_label").content : "";
           auto types = attachment_types_locked();
           // The label must equal one of the current types exactly, with no folding of case or
           // accents as in the search.
           if (std::find(types.begin(), types.end(), type_label) == types.end())
             return fail(400, "Σφάλμα: μη έγκυρο είδος επισυναπτόμενου αρχείου.");
           if (!req.has_file("file")) return fail(400, "Σφάλμα: δεν επιλέχθηκε αρχείο.");
           const auto file = req.get_file_value("file");
           // A file of exactly max_attachment_bytes passes; one byte more gets 413.
           if (file.content.size() > options.max_attachment_bytes)
             return fail(413, "Σφάλμα: το αρχείο υπερβαίνει το όριο των 3 MB.");
           if (!is_pdf(file.content)) return fail(415, "Σφάλμα: επιτρέπονται μόνο αρχεία PDF.");
           // The simulated failures come after the checks on the file, so a wrong type or a file
           // that is not a PDF gets its own error in these scenarios too. They also come before
           // take_room, so they use no storage.
           if (scenario.error_in_dialog)
             return fail(500, "Σφάλμα: η αποθήκευση απέτυχε. Δοκιμάστε ξανά.");
           // A failure told only in the answer's text, as some services do.
           if (!scenario.error_notice.empty()) {
             // The status is left alone, so httplib answers 200 although nothing was stored; the
             // app can learn of the failure only by reading the "error" field.
             res.set_content(json{{"error", scenario.error_notice}}.dump(), JSON_TYPE);
             return;
           }
           if (scenario.error_after_add)
             return fail(
                 500,
                 "Σφάλμα κατά την αποθήκευση του επισυναπτόμενου αρχείου. Η μεταφόρτωση απέτυχε.");
           if (!take_room(file.content.size()))
             return fail(507, "Σφάλμα: ο χώρος αποθήκευσης γέμισε. Δοκιμάστε ξανά αργότερα.");
           // The values are matched to the attachment's fields by position, so their order here
           // must follow the declaration of that type.
           attachments[c->id].push_back({base_name(file.filename), type_label,
                                         sha256_hex(file.content), file.content, now_text()});
           // The sign-in lapses while the clerk deals with the next declaration: the service
           // has forgotten it by the time its login page is visited again.
           if (scenario.school_session_uploads > 0 &&
               ++school_adds % scenario.school_session_uploads == 0)
             school_expiry_due = true;
           // With school_session_uploads at 2, adds 2, 4 and 6 raise the flag above. At 0 the
           // first test fails, which avoids a division by zero and leaves the counter still. This
           // answer is unaffected, since it is the login page that acts on the flag.
           res.status = 201;
           res.set_content(json{{"message", "Το αρχείο προστέθηκε επιτυχώς."}}.dump(), JSON_TYPE);
         });
}

}  // namespace velmora::simulator
