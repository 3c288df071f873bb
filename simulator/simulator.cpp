// The three simulated origins, their routes, sessions and recorded state.

#include "simulator/simulator.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "simulator/pages.h"

namespace velmora::simulator {

using nlohmann::json;

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0f]);
  }
  return out;
}

std::string cookie_value(const httplib::Request& req, const std::string& name) {
  std::string header = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(pos, end - pos);
    pos = end + 1;
    std::size_t start = pair.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    pair = pair.substr(start);
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return {};
}

void set_cookie(httplib::Response& res, const std::string& name, const std::string& value) {
  res.set_header("Set-Cookie", name + "=" + value + "; Path=/; HttpOnly; SameSite=Lax");
}

void clear_cookie(httplib::Response& res, const std::string& name) {
  res.set_header("Set-Cookie", name + "=; Path=/; Max-Age=0; SameSite=Lax");
}

std::string url_encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0f]);
    }
  }
  return out;
}

std::string file_stem(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The last path component of a browser-sent file name (some browsers send a full path).
std::string base_name(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
  return buf;
}

bool is_pdf(const std::string& bytes) { return bytes.rfind("%PDF-", 0) == 0; }

}  // namespace

struct Declaration {
  int id = 0;
  std::string session;
  std::string file_name;
  std::string bytes;
  std::string sha256;
  std::string language;
  std::string confirmation;  // "sms" once chosen
  bool certified = false;
  std::string certified_bytes;
};

struct Attachment {
  std::string file_name;
  std::string type_label;
  std::string sha256;
  std::string bytes;
  std::string added_at;
};

struct CertificationSession {
  bool signed_in = false;
  int declaration_id = 0;
};

struct Transaction {
  std::string client;  // "certification" or "driving_school"
  std::string return_url;
};

struct Simulator::Impl {
  SimulatorOptions options;
  mutable std::mutex mutex;
  Scenario scenario;

  std::vector<Declaration> declarations;
  json sign_ins = json::array();
  json searches = json::array();
  json downloads = json::array();
  std::map<std::string, std::vector<Attachment>> attachments;

  std::map<std::string, CertificationSession> certification_sessions;
  std::set<std::string> taxisnet_sessions;
  std::set<std::string> school_sessions;
  std::map<std::string, Transaction> transactions;
  std::map<std::string, std::string> codes;  // authorisation code -> client

  httplib::Server certification, taxisnet, school;
  int certification_port = 0, taxisnet_port = 0, school_port = 0;
  std::vector<std::thread> threads;
  bool running = false;
  std::atomic<bool> stopping{false};  // releases stalled answers
  int generation = 0;  // counts resets

  explicit Impl(SimulatorOptions o) : options(std::move(o)), scenario(options.scenario) {
    if (options.control_token.empty()) options.control_token = random_token();
  }

  std::string origin(int port) const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string cert_cookie() const { return "velmora_cert_" + std::to_string(certification_port); }
  // The notice's cookie is set by the page itself; a new name after each reset shows the notice
  // again.
  std::string consent_cookie() const {
    return "velmora_cookies_" + std::to_string(certification_port) + "_" +
           std::to_string(generation);
  }
  std::string taxis_cookie() const { return "velmora_taxis_" + std::to_string(taxisnet_port); }
  std::string school_cookie() const { return "velmora_school_" + std::to_string(school_port); }

  void reset_locked() {
    ++generation;
    scenario = options.scenario;
    declarations.clear();
    sign_ins = json::array();
    searches = json::array();
    downloads = json::array();
    attachments.clear();
    certification_sessions.clear();
    taxisnet_sessions.clear();
    school_sessions.clear();
    transactions.clear();
    codes.clear();
  }

  json state_locked() const {
    json out;
    out["declarations"] = json::array();
    for (const auto& d : declarations) {
      out["declarations"].push_back({{"id", d.id},
                                     {"file_name", d.file_name},
                                     {"size", d.bytes.size()},
                                     {"sha256", d.sha256},
                                     {"language", d.language},
                                     {"confirmation", d.confirmation},
                                     {"certified", d.certified},
                                     {"certified_size", d.certified_bytes.size()}});
    }
    out["sign_ins"] = sign_ins;
    out["searches"] = searches;
    out["downloads"] = downloads;
    out["candidates"] = json::array();
    for (const auto& c : options.candidates) {
      json list = json::array();
      auto found = attachments.find(c.id);
      if (found != attachments.end()) {
        for (const auto& a : found->second)
          list.push_back({{"file_name", a.file_name},
                          {"size", a.bytes.size()},
                          {"sha256", a.sha256},
                          {"type_label", a.type_label},
                          {"added_at", a.added_at}});
      }
      out["candidates"].push_back({{"id", c.id},
                                   {"surname", c.surname},
                                   {"first_name", c.first_name},
                                   {"tax_id", c.tax_id},
                                   {"attachments", list}});
    }
    out["scenario"] = scenario.to_json();
    return out;
  }

  const CandidateSeed* candidate(const std::string& id) const {
    for (const auto& c : options.candidates)
      if (c.id == id) return &c;
    return nullptr;
  }

  std::vector<std::string> attachment_types_locked() const {
    return scenario.attachment_types.empty() ? default_attachment_types()
                                             : scenario.attachment_types;
  }

  void install_control_routes(httplib::Server& server);
  // The scenario's error_page and stalled_page, before any route.
  httplib::Server::HandlerResponse fault(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    if (!scenario.error_page.empty() && req.path == scenario.error_page) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (scenario.stalled_page.empty() || req.path != scenario.stalled_page)
      return httplib::Server::HandlerResponse::Unhandled;
    const int stalled_generation = generation;
    while (!stopping && generation == stalled_generation && scenario.stalled_page == req.path) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lock.lock();
    }
    res.status = 503;
    return httplib::Server::HandlerResponse::Handled;
  }
  void install_certification_routes();
  void install_taxisnet_routes();
  void install_school_routes();

  // Certification helpers (mutex held by the caller).
  std::string certification_session(const httplib::Request& req, httplib::Response& res) {
    std::string sid = cookie_value(req, cert_cookie());
    if (sid.empty() || !certification_sessions.count(sid)) {
      sid = random_token();
      certification_sessions[sid] = {};
      set_cookie(res, cert_cookie(), sid);
    }
    return sid;
  }
  CertificationSession* signed_in_certification(const httplib::Request& req) {
    auto found = certification_sessions.find(cookie_value(req, cert_cookie()));
    if (found == certification_sessions.end() || !found->second.signed_in) return nullptr;
    return &found->second;
  }
  pages::CertificationPage cert_page(const httplib::Request& req) const {
    return pages::CertificationPage{
        scenario,
        scenario.cookie_notice && cookie_value(req, consent_cookie()).empty(),
        {},
        consent_cookie()};
  }
  std::string after_sign_in_path() const {
    return scenario.personal_info_pages > 0 ? "/personal_info/1/" : "/document/upload/";
  }
  bool school_signed_in(const httplib::Request& req) const {
    return scenario.portal_signed_in ||
           school_sessions.count(cookie_value(req, school_cookie())) > 0;
  }
  std::string client_name(const std::string& client) const {
    return client == "certification" ? "Ψηφιακή Βεβαίωση Εγγράφου (gov.gr)"
                                     : "Υπηρεσία Σχολών Οδηγών";
  }
};

// --- control routes, the same on every origin --------------------------------------------------

namespace {

// Compared in constant time: the answer time says nothing about how much of a guess was right.
bool token_matches(const httplib::Request& req, const std::string& token) {
  std::string given = req.get_header_value(CONTROL_TOKEN_HEADER);
  if (given.empty()) given = req.get_param_value("token");
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

void Simulator::Impl::install_control_routes(httplib::Server& server) {
  // Every control address checks the token before it looks at anything else.
  auto guarded = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      if (!token_matches(req, options.control_token)) {
        res.status = 403;
        res.set_content(json{{"error", "missing or wrong control token"}}.dump(), JSON_TYPE);
        return;
      }
      handler(req, res);
    };
  };
  server.Get("/__sim/state", guarded([this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(state_locked().dump(2), JSON_TYPE);
  }));
  server.Get("/__sim/scenario", guarded([this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(scenario.to_json().dump(2), JSON_TYPE);
  }));
  server.Post("/__sim/scenario",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                json patch = json::parse(req.body, nullptr, false);
                std::lock_guard lock(mutex);
                try {
                  if (patch.is_discarded()) throw std::invalid_argument("the body is not JSON");
                  scenario.merge(patch);
                  res.set_content(scenario.to_json().dump(2), JSON_TYPE);
                } catch (const std::invalid_argument& e) {
                  res.status = 400;
                  res.set_content(json{{"error", e.what()}}.dump(), JSON_TYPE);
                }
              }));
  server.Post("/__sim/reset", guarded([this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    reset_locked();
    res.set_content(state_locked().dump(2), JSON_TYPE);
  }));
  server.Get(R"(/__sim/certified/(\d+))",
             guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex);
               int id = std::stoi(req.matches[1]);
               for (const auto& d : declarations) {
                 if (d.id == id && d.certified) {
                   res.set_content(d.certified_bytes, "application/pdf");
                   return;
                 }
               }
               res.status = 404;
             }));
  // Anything else under /__sim/ is refused the same way, never served as a page.
  server.Get(R"(/__sim/.*)", guarded([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  }));
}

// --- certification service ---------------------------------------------------------------------

void Simulator::Impl::install_certification_routes() {
  auto& s = certification;
  s.Get("/",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/start/", 302); });
  s.Get("/start",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/start/", 302); });

  s.Get("/start/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    res.set_content(pages::certification_start(cert_page(req)), HTML);
  });
  s.Post("/start/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    certification_session(req, res);
    std::string choice = req.get_param_value("choice");
    if (choice == "document") {
      res.set_redirect("/auth/", 303);
      return;
    }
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
    if (req.get_param_value("provider") != "gsis") {
      res.set_content(pages::certification_message(
                          cert_page(req), "Μη διαθέσιμος φορέας",
                          "Στην επίδειξη διατίθεται μόνο η σύνδεση με κωδικούς Taxisnet."),
                      HTML);
      return;
    }
    std::string tx = random_token();
    transactions[tx] = {"certification", origin(certification_port) + "/auth/callback/"};
    res.set_redirect(origin(taxisnet_port) + "/oauth2/login?tx=" + tx, 303);
  });
  s.Get("/auth/callback/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string sid = certification_session(req, res);
    auto code = codes.find(req.get_param_value("code"));
    if (code == codes.end() || code->second != "certification") {
      res.status = 403;
      res.set_content(pages::certification_message(
                          cert_page(req), "Αποτυχία σύνδεσης",
                          "Η εξουσιοδότηση Taxisnet δεν ολοκληρώθηκε. Ξεκινήστε ξανά."),
                      HTML);
      return;
    }
    codes.erase(code);
    certification_sessions[sid].signed_in = true;
    res.set_redirect(after_sign_in_path(), 303);
  });

  s.Get(R"(/personal_info/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!signed_in_certification(req)) return res.set_redirect("/start/", 303);
    int number = std::stoi(req.matches[1]);
    if (number < 1 || number > scenario.personal_info_pages)
      return res.set_redirect("/document/upload/", 303);
    res.set_content(
        pages::certification_personal_info(cert_page(req), number, scenario.personal_info_pages),
        HTML);
  });
  s.Post(R"(/personal_info/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!signed_in_certification(req)) return res.set_redirect("/start/", 303);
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
    CertificationSession* session = signed_in_certification(req);
    if (!session) return res.set_redirect("/start/", 303);
    auto page = cert_page(req);
    const bool has_file =
        req.has_file("document") && !req.get_file_value("document").filename.empty();
    httplib::MultipartFormData file =
        has_file ? req.get_file_value("document") : httplib::MultipartFormData{};
    std::string language = req.has_file("language") ? req.get_file_value("language").content
                                                    : req.get_param_value("language");
    if (!has_file)
      page.error = "Δεν επιλέχθηκε αρχείο εγγράφου.";
    else if (file.content.size() > options.max_upload_bytes)
      page.error = "Το αρχείο υπερβαίνει το μέγιστο επιτρεπτό μέγεθος.";
    else if (!is_pdf(file.content))
      page.error = "Το αρχείο δεν είναι PDF. Επιλέξτε έγγραφο σε μορφή PDF.";
    else if (language != "el" && language != "en")
      page.error = "Επιλέξτε τη γλώσσα του εγγράφου.";
    if (!page.error.empty()) {
      res.status = 400;
      res.set_content(pages::certification_upload(page), HTML);
      return;
    }
    Declaration d;
    d.id = static_cast<int>(declarations.size()) + 1;
    d.session = cookie_value(req, cert_cookie());
    d.file_name = base_name(file.filename);
    d.bytes = file.content;
    d.sha256 = sha256_hex(d.bytes);
    d.language = language;
    declarations.push_back(std::move(d));
    session->declaration_id = declarations.back().id;
    res.set_redirect("/document/confirmation/", 303);
  });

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
             d->confirmation = "sms";
             return res.set_redirect("/document/otp/", 303);
           }
           auto page = cert_page(req);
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
           if (req.get_param_value("otp") != options.sms_code) {
             auto page = cert_page(req);
             page.error = "Ο κωδικός δεν είναι σωστός. Δοκιμάστε ξανά.";
             res.status = 400;
             res.set_content(pages::certification_otp(
                                 page, options.show_demo_hints ? options.sms_code : std::string()),
                             HTML);
             return;
           }
           if (!d->certified) {
             std::string text = "Αριθμός βεβαίωσης: VLM-" + std::to_string(100000 + d->id) + "\n" +
                                "Αρχείο: " + d->file_name + "\n" + "SHA-256: " + d->sha256 + "\n" +
                                "Ημερομηνία: " + now_text() + "\n" +
                                "Δοκιμαστική βεβαίωση του προσομοιωτή Velmora, χωρίς νομική ισχύ.";
             try {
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
          if (!d || !d->certified) return res.set_redirect("/start/", 303);
          res.set_content(
              pages::certification_result(cert_page(req), d->id, d->file_name, d->sha256), HTML);
        });
  s.Get(R"(/document/download/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    int id = std::stoi(req.matches[1]);
    std::string sid = cookie_value(req, cert_cookie());
    auto session = certification_sessions.find(sid);
    json record = {{"declaration_id", id}};
    if (session == certification_sessions.end() || !session->second.signed_in ||
        session->second.declaration_id != id ||
        !declarations.at(static_cast<std::size_t>(id - 1)).certified) {
      res.status = 403;
      res.set_content(pages::certification_message(cert_page(req), "Δεν επιτρέπεται η πρόσβαση",
                                                   "Η λήψη απαιτεί ενεργή σύνδεση στην υπηρεσία."),
                      HTML);
    } else if (scenario.save_link == "http_error") {
      res.status = 503;
      res.set_content(
          pages::certification_message(cert_page(req), "Η υπηρεσία δεν είναι διαθέσιμη",
                                       "Παρουσιάστηκε σφάλμα κατά τη λήψη. Δοκιμάστε αργότερα."),
          HTML);
    } else {
      const Declaration& d = declarations.at(static_cast<std::size_t>(id - 1));
      std::string name = file_stem(d.file_name) + "_signed.pdf";
      res.set_header(
          "Content-Disposition",
          "attachment; filename=\"declaration_signed.pdf\"; filename*=UTF-8''" + url_encode(name));
      res.set_header("Cache-Control", "no-store");
      res.set_content(d.certified_bytes, "application/pdf");
      res.status = 200;
    }
    record["status"] = res.status;
    downloads.push_back(record);
  });
}

// --- Taxisnet ----------------------------------------------------------------------------------

void Simulator::Impl::install_taxisnet_routes() {
  auto& s = taxisnet;
  auto login_page = [this](const std::string& tx, const std::string& error) {
    pages::TaxisnetLogin login;
    login.tx = tx;
    login.client_name = client_name(transactions.at(tx).client);
    login.error = error;
    if (options.show_demo_hints || scenario.manual_sign_in) {
      login.demo_username = options.username;
      login.demo_password = options.password;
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
    if (!transactions.count(tx)) return unknown_transaction(res);
    if (scenario.taxisnet_straight_back && transactions.at(tx).client == "driving_school") {
      // Taxisnet remembers both the user and the consent: no page of its own is shown.
      Transaction t = transactions.at(tx);
      transactions.erase(tx);
      std::string code = random_token();
      codes[code] = t.client;
      return res.set_redirect(t.return_url + "?code=" + code, 303);
    }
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
    bool ok = !scenario.taxisnet_refuses && username == options.username &&
              req.get_param_value("j_password") == options.password;
    sign_ins.push_back({{"service", transactions.at(tx).client},
                        {"username", username},
                        {"ok", ok},
                        {"by_simulated_user", req.get_param_value("simulated_user") == "1"}});
    if (!ok) {
      res.status = 401;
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
           Transaction t = found->second;
           transactions.erase(found);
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
           res.set_redirect(t.return_url + "?code=" + code, 303);
         });
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::taxisnet_message(
                        "Taxisnet", "Η σύνδεση ξεκινά από την υπηρεσία που χρησιμοποιείτε."),
                    HTML);
  });
}

// --- driving-school service --------------------------------------------------------------------

void Simulator::Impl::install_school_routes() {
  auto& s = school;
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/driving-school-login", 302);
  });
  s.Get("/driving-school-login", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (school_signed_in(req)) return res.set_redirect("/driving-school", 303);
    res.set_content(pages::school_login(scenario, options.show_demo_hints, options.username), HTML);
  });
  s.Get("/driving-school-login/taxisnet", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string tx = random_token();
    transactions[tx] = {"driving_school", origin(school_port) + "/driving-school/oauth2/callback"};
    res.set_redirect(origin(taxisnet_port) + "/oauth2/login?tx=" + tx, 303);
  });
  // One app shell for every route of the service: the page's own router renders the route from
  // the address, as the real single-page application does.
  auto app = [this] {
    json config = {{"user", options.username},
                   {"scenario", scenario.to_json()},
                   {"max_attachment_bytes", options.max_attachment_bytes}};
    return pages::school_app(config);
  };
  s.Get("/driving-school/oauth2/callback",
        [this, app](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          auto code = codes.find(req.get_param_value("code"));
          const bool valid = code != codes.end() && code->second == "driving_school";
          if (valid) codes.erase(code);
          if (!valid || scenario.sign_in_callback == "fail")
            return res.set_redirect("/driving-school-login", 303);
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
    school_sessions.erase(cookie_value(req, school_cookie()));
    clear_cookie(res, school_cookie());
    res.set_redirect("/driving-school-login", 303);
  });

  auto guarded = [this, app](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!school_signed_in(req)) return res.set_redirect("/driving-school-login", 303);
    res.set_content(app(), HTML);
  };
  s.Get("/driving-school", guarded);
  s.Get("/driving-school/", guarded);
  s.Get("/driving-school/candidates", guarded);
  s.Get(R"(/driving-school/candidates/([^/]+)/(?:view|create|history))", guarded);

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
    if (!api_guard(req, res)) return;
    std::string query = req.get_param_value("name");
    std::string folded = fold_text(query);
    json list = json::array();
    for (const auto& c : options.candidates) {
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
    searches.push_back({{"name", query}, {"results", list.size()}});
    res.set_content(list.dump(), JSON_TYPE);
  });
  s.Get(R"(/driving-school/api/candidates/([^/]+))",
        [this, api_guard](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          if (!api_guard(req, res)) return;
          const CandidateSeed* c = candidate(req.matches[1]);
          if (!c) {
            res.status = 404;
            res.set_content(json{{"message", "Η εγγραφή δεν βρέθηκε."}}.dump(), JSON_TYPE);
            return;
          }
          json list = json::array();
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
           if (!api_guard(req, res)) return;
           auto fail = [&res](int status, const std::string& message) {
             res.status = status;
             res.set_content(json{{"message", message}}.dump(), JSON_TYPE);
           };
           const CandidateSeed* c = candidate(req.matches[1]);
           if (!c) return fail(404, "Η εγγραφή δεν βρέθηκε.");
           std::string type_label =
               req.has_file("type_label") ? req.get_file_value("type_label").content : "";
           auto types = attachment_types_locked();
           if (std::find(types.begin(), types.end(), type_label) == types.end())
             return fail(400, "Σφάλμα: μη έγκυρο είδος επισυναπτόμενου αρχείου.");
           if (!req.has_file("file")) return fail(400, "Σφάλμα: δεν επιλέχθηκε αρχείο.");
           const auto file = req.get_file_value("file");
           if (file.content.size() > options.max_attachment_bytes)
             return fail(413, "Σφάλμα: το αρχείο υπερβαίνει το όριο των 3 MB.");
           if (!is_pdf(file.content)) return fail(415, "Σφάλμα: επιτρέπονται μόνο αρχεία PDF.");
           if (scenario.error_in_dialog)
             return fail(500, "Σφάλμα: η αποθήκευση απέτυχε. Δοκιμάστε ξανά.");
           if (scenario.error_after_add)
             return fail(
                 500,
                 "Σφάλμα κατά την αποθήκευση του επισυναπτόμενου αρχείου. Η μεταφόρτωση απέτυχε.");
           attachments[c->id].push_back({base_name(file.filename), type_label,
                                         sha256_hex(file.content), file.content, now_text()});
           res.status = 201;
           res.set_content(json{{"message", "Το αρχείο προστέθηκε επιτυχώς."}}.dump(), JSON_TYPE);
         });
}

// --- Simulator ---------------------------------------------------------------------------------

Simulator::Simulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { stop(); }

void Simulator::start() {
  Impl& m = *impl_;
  if (m.running) return;
  struct Origin {
    httplib::Server* server;
    int wanted;
    int* bound;
    const char* name;
  };
  Origin origins[] = {
      {&m.certification, m.options.certification_port, &m.certification_port, "certification"},
      {&m.taxisnet, m.options.taxisnet_port, &m.taxisnet_port, "Taxisnet"},
      {&m.school, m.options.school_port, &m.school_port, "driving-school"}};
  for (auto& o : origins) {
    o.server->set_payload_max_length(m.options.max_upload_bytes + 1'048'576);
    o.server->set_keep_alive_timeout(2);
    if (o.wanted > 0) {
      if (!o.server->bind_to_port("127.0.0.1", o.wanted))
        throw std::runtime_error(std::string("cannot bind the ") + o.name + " port " +
                                 std::to_string(o.wanted));
      *o.bound = o.wanted;
    } else {
      *o.bound = o.server->bind_to_any_port("127.0.0.1");
      if (*o.bound <= 0)
        throw std::runtime_error(std::string("cannot bind a port for the ") + o.name + " service");
    }
  }
  // Routes are installed after binding: they need the final ports (cookie names, redirects).
  m.install_certification_routes();
  m.install_taxisnet_routes();
  m.install_school_routes();
  for (auto* server : {&m.certification, &m.taxisnet, &m.school}) {
    m.install_control_routes(*server);
    server->set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
      return m.fault(req, res);
    });
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          res.set_content("Internal error of the simulator", "text/plain; charset=utf-8");
        });
    m.threads.emplace_back([server] { server->listen_after_bind(); });
  }
  m.running = true;
}

void Simulator::stop() {
  Impl& m = *impl_;
  if (!m.running && m.threads.empty()) return;
  m.stopping = true;
  for (auto* server : {&m.certification, &m.taxisnet, &m.school}) server->stop();
  for (auto& t : m.threads)
    if (t.joinable()) t.join();
  m.threads.clear();
  m.running = false;
  m.stopping = false;
}

std::string Simulator::certification_origin() const {
  return impl_->origin(impl_->certification_port);
}
std::string Simulator::taxisnet_origin() const { return impl_->origin(impl_->taxisnet_port); }
std::string Simulator::school_origin() const { return impl_->origin(impl_->school_port); }
std::string Simulator::start_url() const { return certification_origin() + "/start/"; }
std::string Simulator::driving_school_login_url() const {
  return school_origin() + "/driving-school-login";
}
std::string Simulator::driving_school_candidates_url() const {
  return school_origin() + "/driving-school/candidates";
}
const SimulatorOptions& Simulator::options() const { return impl_->options; }
const std::string& Simulator::control_token() const { return impl_->options.control_token; }

Scenario Simulator::scenario() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scenario;
}

void Simulator::set_scenario(const Scenario& scenario) {
  Scenario checked;
  checked.merge(scenario.to_json());  // the same validation as over HTTP
  std::lock_guard lock(impl_->mutex);
  impl_->scenario = checked;
}

void Simulator::set_scenario(const nlohmann::json& patch) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario.merge(patch);
}

nlohmann::json Simulator::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state_locked();
}

void Simulator::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->reset_locked();
}

std::optional<std::vector<std::uint8_t>> Simulator::certified_pdf_bytes(int declaration_id) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& d : impl_->declarations)
    if (d.id == declaration_id && d.certified)
      return std::vector<std::uint8_t>(d.certified_bytes.begin(), d.certified_bytes.end());
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Simulator::attachment_bytes(
    const std::string& candidate_id, std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->attachments.find(candidate_id);
  if (found == impl_->attachments.end() || index >= found->second.size()) return std::nullopt;
  const std::string& bytes = found->second[index].bytes;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace velmora::simulator
