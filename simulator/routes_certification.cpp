// Routes of the simulated certification service: start page, sign-in through Taxisnet, the
// declaration's upload, confirmation, SMS code, and the certified PDF.

#include <algorithm>

#include "simulator/simulator_state.h"

namespace velmora::simulator {

// --- certification service ---------------------------------------------------------------------

void Simulator::Impl::install_certification_routes() {
  // Every handler below that touches sessions, transactions, codes or declarations locks mutex
  // first and holds it until it returns. The handlers capture this and run later, so the Impl
  // object has to outlive the server's use of them.
  auto& s = certification;
  s.Get("/",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/start/", 302); });
  // httplib matches the whole path, so the form without the trailing slash needs its own route.
  s.Get("/start",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/start/", 302); });

  s.Get("/start/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // The session is set up before the page is built. The id this call returns is dropped here;
    // the sign-in callback is where it matters.
    certification_session(req, res);
    res.set_content(pages::certification_start(cert_page(req)), HTML);
  });
  s.Post("/start/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    std::string choice = req.get_param_value("choice");
    if (choice == "document") {
      // Being signed in is not enough to skip Taxisnet: the certification_remembers switch must be
      // on too. With it off, a signed-in visitor still goes through /auth/ again.
      const bool signed_in = signed_in_certification(req) != nullptr;
      res.set_redirect(
          signed_in && scenario.certification_remembers ? after_sign_in_path() : "/auth/", 303);
      return;
    }
    // Any other choice shows the start page again with status 400; the text tells an empty choice
    // from a service the demo does not offer.
    auto page = cert_page(req);
    page.error = choice.empty() ? "Επιλέξτε μία υπηρεσία για να συνεχίσετε."
                                : "Η υπηρεσία αυτή δεν είναι διαθέσιμη στην επίδειξη.";
    res.status = 400;
    res.set_content(pages::certification_start(page), HTML);
  });

  s.Get("/auth/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    res.set_content(pages::certification_auth_info(cert_page(req)), HTML);
  });
  s.Get("/auth/provider/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    res.set_content(pages::certification_provider(cert_page(req)), HTML);
  });
  s.Post("/auth/provider/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    // Only "gsis" leads on to Taxisnet. Other values get a message page and start no transaction.
    if (req.get_param_value("provider") != "gsis") {
      res.set_content(pages::certification_message(
                          cert_page(req), "Μη διαθέσιμος φορέας",
                          "Στην επίδειξη διατίθεται μόνο η σύνδεση με κωδικούς Taxisnet."),
                      HTML);
      return;
    }
    // The address carries only the random tx. Which service asked and where to return stay in
    // transactions, where the Taxisnet routes look them up, so both sets of routes must share this
    // state.
    std::string tx = random_token();
    transactions[tx] = {"certification", origin(certification_port) + "/auth/callback/"};
    res.set_redirect(origin(taxisnet_port) + "/oauth2/login?tx=" + tx, 303);
  });
  s.Get("/auth/callback/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string sid = certification_session(req, res);
    // The codes table maps each code to the service it was issued for, so a code obtained for the
    // driving school is refused here with 403, just like an unknown one.
    auto code = codes.find(req.get_param_value("code"));
    if (code == codes.end() || code->second != "certification") {
      res.status = 403;
      res.set_content(pages::certification_message(
                          cert_page(req), "Αποτυχία σύνδεσης",
                          "Η εξουσιοδότηση Taxisnet δεν ολοκληρώθηκε. Ξεκινήστε ξανά."),
                      HTML);
      return;
    }
    // A code works once: reloading the callback address finds nothing and gets the 403 page.
    codes.erase(code);
    // The key is the id returned by certification_session for this very request, not one read
    // again from the request's cookie.
    certification_sessions[sid].signed_in = true;
    res.set_redirect(after_sign_in_path(), 303);
  });

  s.Get(R"(/personal_info/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // All later steps share this rule: without a sign-in the visitor goes back to the start page
    // and not to an error.
    if (!signed_in_certification(req)) return res.set_redirect("/start/", 303);
    int number = std::stoi(req.matches[1]);
    // Pages count from 1 to personal_info_pages. With 2 pages, number 3 goes to the upload; with 0
    // pages, every number does.
    if (number < 1 || number > scenario.personal_info_pages)
      return res.set_redirect("/document/upload/", 303);
    res.set_content(
        pages::certification_personal_info(cert_page(req), number, scenario.personal_info_pages),
        HTML);
  });
  s.Post(R"(/personal_info/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!signed_in_certification(req)) return res.set_redirect("/start/", 303);
    // The submitted fields are not read, only the page number. With 2 pages, posting page 1 leads
    // to /personal_info/2/ and posting page 2 leads to the upload.
    int number = std::stoi(req.matches[1]);
    if (number < scenario.personal_info_pages)
      res.set_redirect("/personal_info/" + std::to_string(number + 1) + "/", 303);
    else
      res.set_redirect("/document/upload/", 303);
  });

  s.Get("/document/upload/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!signed_in_certification(req)) return res.set_redirect("/start/", 303);
    res.set_content(pages::certification_upload(cert_page(req)), HTML);
  });
  s.Post("/document/upload/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // The pointer is kept because the new declaration's id is written into this session at the end
    // of the handler.
    CertificationSession* session = signed_in_certification(req);
    if (!session) return res.set_redirect("/start/", 303);
    auto page = cert_page(req);
    // A browser sends the file part even when nothing was chosen, with an empty file name, so the
    // part's presence alone proves nothing.
    const bool has_file =
        req.has_file("document") && !req.get_file_value("document").filename.empty();
    httplib::MultipartFormData file =
        has_file ? req.get_file_value("document") : httplib::MultipartFormData{};
    // In a multipart form httplib keeps the plain fields among the files; the fallback covers a
    // language sent as an ordinary parameter.
    std::string language = req.has_file("language") ? req.get_file_value("language").content
                                                    : req.get_param_value("language");
    // The first failing check decides the message. take_room comes last, so a file refused for its
    // size, format or language never asks for storage. It asks for twice the file's size, since a
    // declaration holds the upload and later its certified copy: a 1 MB file asks for 2 MB.
    if (!has_file)
      page.error = "Δεν επιλέχθηκε αρχείο εγγράφου.";
    else if (file.content.size() > options.max_upload_bytes)
      page.error = "Το αρχείο υπερβαίνει το μέγιστο επιτρεπτό μέγεθος.";
    else if (!is_pdf(file.content))
      page.error = "Το αρχείο δεν είναι PDF. Επιλέξτε έγγραφο σε μορφή PDF.";
    else if (language != "el" && language != "en")
      page.error = "Επιλέξτε τη γλώσσα του εγγράφου.";
    else if (!take_room(2 * file.content.size()))
      page.error = "Ο χώρος αποθήκευσης της υπηρεσίας γέμισε. Δοκιμάστε ξανά αργότερα.";
    // An empty error text is the sign that every check passed; nothing has been stored before this
    // point.
    if (!page.error.empty()) {
      res.status = 400;
      res.set_content(pages::certification_upload(page), HTML);
      return;
    }
    Declaration d;
    // Ids are positions counted from 1: the third declaration gets id 3 and sits at index 2.
    // Lookups by id depend on this, so declarations must only be appended, never removed or
    // reordered.
    d.id = static_cast<int>(declarations.size()) + 1;
    d.session = cookie_value(req, cert_cookie());
    d.file_name = base_name(file.filename);
    d.bytes = file.content;
    // The hash is taken from the uploaded bytes, so the certificate text and the result page both
    // name the original file and not the certified PDF.
    d.sha256 = sha256_hex(d.bytes);
    d.language = language;
    declarations.push_back(std::move(d));
    // A second upload in the same session adds a new declaration and moves the session on to it;
    // the earlier one stays in the list but this session can no longer reach it.
    session->declaration_id = declarations.back().id;
    res.set_redirect("/document/confirmation/", 303);
  });

  // Takes no lock itself, so the caller must hold mutex for as long as it uses the pointer, which
  // points into declarations. A declaration_id of 0 means nothing has been uploaded yet and gives
  // null, as does a missing sign-in.
  auto current_declaration = [this](const httplib::Request& req) -> Declaration* {
    CertificationSession* session = signed_in_certification(req);
    if (!session || session->declaration_id == 0) return nullptr;
    return &declarations.at(static_cast<std::size_t>(session->declaration_id - 1));
  };

  s.Get("/document/confirmation/",
        [this, current_declaration](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          if (!current_declaration(req)) return res.set_redirect("/start/", 303);
          res.set_content(pages::certification_confirmation(cert_page(req)), HTML);
        });
  s.Post("/document/confirmation/",
         [this, current_declaration](const httplib::Request& req, httplib::Response& res) {
           std::lock_guard lock(mutex);
           Declaration* d = current_declaration(req);
           if (!d) return res.set_redirect("/start/", 303);
           std::string method = req.get_param_value("confirmation");
           if (method == "sms") {
             // This mark opens the SMS step: both /document/otp/ handlers send the visitor back to
             // the start while it is not "sms".
             d->confirmation = "sms";
             return res.set_redirect("/document/otp/", 303);
           }
           auto page = cert_page(req);
           // An unsupported method leaves the declaration unchanged, so the visitor can choose
           // again on the same page.
           page.error = method.empty() ? "Επιλέξτε τρόπο επιβεβαίωσης."
                                       : "Στην επίδειξη διατίθεται μόνο η επιβεβαίωση με SMS.";
           res.status = 400;
           res.set_content(pages::certification_confirmation(page), HTML);
         });

  s.Get("/document/otp/",
        [this, current_declaration](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          Declaration* d = current_declaration(req);
          if (!d || d->confirmation != "sms") return res.set_redirect("/start/", 303);
          // The condition groups as (show_demo_hints || sms_user), so either switch hands the code
          // to the page; otherwise the page gets an empty text.
          res.set_content(
              pages::certification_otp(cert_page(req), options.show_demo_hints || scenario.sms_user
                                                           ? options.sms_code
                                                           : std::string()),
              HTML);
        });
  s.Post("/document/otp/",
         [this, current_declaration](const httplib::Request& req, httplib::Response& res) {
           std::lock_guard lock(mutex);
           Declaration* d = current_declaration(req);
           if (!d || d->confirmation != "sms") return res.set_redirect("/start/", 303);
           // A wrong code changes nothing in the declaration and attempts are not counted. The
           // repeated page carries the code under show_demo_hints only, not for sms_user alone.
           if (req.get_param_value("otp") != options.sms_code) {
             auto page = cert_page(req);
             page.error = "Ο κωδικός δεν είναι σωστός. Δοκιμάστε ξανά.";
             res.status = 400;
             res.set_content(pages::certification_otp(
                                 page, options.show_demo_hints ? options.sms_code : std::string()),
                             HTML);
             return;
           }
           // Certification happens once. Posting the right code again skips to the result and
           // keeps the first PDF with its date.
           if (!d->certified) {
             // The certificate number is 100000 plus the id, so declaration 7 becomes VLM-100007.
             std::string text = "Αριθμός βεβαίωσης: VLM-" + std::to_string(100000 + d->id) + "\n" +
                                "Αρχείο: " + d->file_name + "\n" + "SHA-256: " + d->sha256 + "\n" +
                                "Ημερομηνία: " + now_text() + "\n" +
                                "Δοκιμαστική βεβαίωση του προσομοιωτή Velmora, χωρίς νομική ισχύ.";
             try {
               // The flag is set only after certify_pdf has returned. If it throws, certified
               // stays false, the visitor gets 422, and the next right code tries again.
               d->certified_bytes = certify_pdf(d->bytes, text);
               d->certified = true;
             } catch (const std::exception&) {
               res.status = 422;
               res.set_content(pages::certification_message(
                                   cert_page(req), "Αποτυχία βεβαίωσης",
                                   "Το αρχείο PDF δεν μπορεί να διαβαστεί από την υπηρεσία."),
                               HTML);
               return;
             }
           }
           res.set_redirect("/document/result/", 303);
         });

  s.Get("/document/result/",
        [this, current_declaration](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          Declaration* d = current_declaration(req);
          // Opening this address before the SMS step is complete leads back to the start.
          if (!d || !d->certified) return res.set_redirect("/start/", 303);
          res.set_content(
              pages::certification_result(cert_page(req), d->id, d->file_name, d->sha256), HTML);
        });
  s.Get(R"(/document/download/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    int id = std::stoi(req.matches[1]);
    std::string sid = cookie_value(req, cert_cookie());
    auto session = certification_sessions.find(sid);
    // The record is begun before the outcome is known and completed after the branches, so
    // refusals and simulated failures are kept as well as successful downloads.
    json record = {{"declaration_id", id}};
    // A session may fetch only its current declaration. After uploading declaration 4, a request
    // for its earlier declaration 3 gets 403.
    if (session == certification_sessions.end() || !session->second.signed_in ||
        session->second.declaration_id != id ||
        !declarations.at(static_cast<std::size_t>(id - 1)).certified) {
      res.status = 403;
      res.set_content(pages::certification_message(cert_page(req), "Δεν επιτρέπεται η πρόσβαση",
                                                   "Η λήψη απαιτεί ενεργή σύνδεση στην υπηρεσία."),
                      HTML);
    } else if (scenario.save_link == "http_error") {
      // The simulated outage comes after the access check, so a visitor without access sees 403
      // even in this scenario.
      res.status = 503;
      res.set_content(
          pages::certification_message(cert_page(req), "Η υπηρεσία δεν είναι διαθέσιμη",
                                       "Παρουσιάστηκε σφάλμα κατά τη λήψη. Δοκιμάστε αργότερα."),
          HTML);
    } else {
      const Declaration& d = declarations.at(static_cast<std::size_t>(id - 1));
      std::string name = file_stem(d.file_name) + "_signed.pdf";
      // A plain header parameter cannot carry Greek letters reliably, so filename holds a fixed
      // ASCII name and filename* the percent-encoded UTF-8 one, which browsers prefer.
      res.set_header(
          "Content-Disposition",
          "attachment; filename=\"declaration_signed.pdf\"; filename*=UTF-8''" + url_encode(name));
      res.set_header("Cache-Control", "no-store");
      res.set_content(d.certified_bytes, "application/pdf");
      // Set by hand because httplib fills in 200 only after the handler returns, and the record
      // below reads the status before that.
      res.status = 200;
    }
    record["status"] = res.status;
    keep_record(downloads, std::move(record));
  });
}


}  // namespace velmora::simulator
