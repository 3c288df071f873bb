/*
 * Keeps the simulator in one Impl: three HTTP servers, plus the documents, records, sessions and
 * active scenario that they share behind one mutex. A request passes through fault() first, which
 * can delay, fail or hold it, and then goes on to the routes. The session helpers identify a
 * visitor by looking up a cookie value among the stored sessions. They and the _locked methods
 * expect the caller to hold the mutex, while fault() takes it itself. The ports have to be known
 * before cookie names and addresses are built, because both contain them.
 */
#pragma once
// The simulator's state and its three origins, shared by the routes of each service
// (routes_certification.cpp, routes_taxisnet.cpp, routes_school.cpp) and the server and control
// routes (simulator.cpp). Internal to the simulator.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/pages.h"
#include "simulator/simulator.h"

namespace velmora::simulator {

using nlohmann::json;

inline constexpr const char* HTML = "text/html; charset=utf-8";
inline constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// Helpers shared by the routes of every origin (simulator.cpp).
std::string random_token();
std::string cookie_value(const httplib::Request& req, const std::string& name);
void set_cookie(httplib::Response& res, const std::string& name, const std::string& value);
void clear_cookie(httplib::Response& res, const std::string& name);
std::string url_encode(const std::string& text);
std::string file_stem(const std::string& name);
// The last path component of a browser-sent file name (some browsers send a full path).
std::string base_name(const std::string& name);
std::string now_text();
// A uniformly random whole number in [0, bound), 0 when bound is not positive.
int random_below(int bound);
bool is_pdf(const std::string& bytes);

// The two bytes fields hold raw file content. Readers check certified before they use
// certified_bytes, so both have to change under one lock.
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
  // Declaration ids start at 1, so 0 means none yet.
  int declaration_id = 0;
};

struct Transaction {
  std::string client;  // "certification" or "driving_school"
  std::string return_url;
};

struct Simulator::Impl {
  SimulatorOptions options;
  // Not recursive: code that holds it deadlocks if it calls a public Simulator method that locks,
  // such as state() or reset().
  mutable std::mutex mutex;
  Scenario scenario;

  std::vector<Declaration> declarations;
  // Started as arrays because a default json is null, and an empty list should be served as [].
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
  // Atomic because stop() sets it without the mutex.
  std::atomic<bool> stopping{false};  // releases stalled answers
  int generation = 0;                 // counts resets
  bool school_signed_out = false;     // the sign-in expired (scenario session_expires_at)
  int school_adds = 0;                // successful adds, for scenario school_session_uploads
  bool school_expiry_due = false;     // the sign-ins go at the next visit of the login page
  std::uint64_t stored_bytes = 0;     // what the max_stored_bytes cap counts

  // Takes `bytes` from the storage cap; false, with nothing taken, when they do not fit.
  bool take_room(std::uint64_t bytes) {
    // Subtracts instead of adding, so a huge size can't wrap round, and the first test keeps the
    // difference from going below zero. With a cap of 200,000,000 and 199,000,000 stored,
    // 1,000,000 bytes still fit and 1,000,001 don't.
    if (bytes > options.max_stored_bytes || stored_bytes > options.max_stored_bytes - bytes)
      return false;
    stored_bytes += bytes;
    return true;
  }
  // Appends to a record list, dropping its oldest entry past max_records.
  void keep_record(json& list, json record) {
    list.push_back(std::move(record));
    if (list.size() > options.max_records) list.erase(list.begin());
  }

  // The scenario is copied from the options member, since o has been moved from; this relies on
  // options being declared first. An empty token is replaced here, so it stays the same across
  // resets.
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

  // Forgets the data but keeps options, ports and threads. Browsers keep their old cookies, which
  // then match no session.
  void reset_locked() {
    // Frees the requests held in fault() and renames the consent cookie.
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
    school_signed_out = false;
    school_adds = 0;
    school_expiry_due = false;
    // The cap counts the declarations and attachments cleared above, so the count has to go with
    // them.
    stored_bytes = 0;
  }

  // Reports sizes and hashes in place of file contents, and lists a seeded candidate even when
  // nothing is attached.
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

  // Points into options.candidates, so it's valid while that list is unchanged; nullptr for an
  // unknown id.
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
    // A unique_lock, because the mutex is released around each sleep; a delayed or stalled request
    // would otherwise block the other ones.
    std::unique_lock lock(mutex);
    if (req.path.rfind("/__sim/", 0) != 0) {
      const int latency = scenario.timings.latency_ms;
      const int jitter = scenario.timings.jitter_ms;
      if (latency > 0 || jitter > 0) {
        lock.unlock();
        // The + 1 makes the upper end reachable: latency 100 and jitter 50 wait 100 to 150 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(latency + random_below(jitter + 1)));
        lock.lock();
      }
    }
    // Read after the delay, so a switch made meanwhile already counts. The path has no query
    // string, so the page matches whatever its parameters.
    if (!scenario.error_page.empty() && req.path == scenario.error_page) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (scenario.stalled_page.empty() || req.path != scenario.stalled_page)
      return httplib::Server::HandlerResponse::Unhandled;
    // A reset may restore the very same stalled_page, so the path alone wouldn't show that it
    // happened.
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
    // An id the service doesn't know, such as one from before a reset, is replaced by a new one
    // and not adopted.
    if (sid.empty() || !certification_sessions.count(sid)) {
      sid = random_token();
      certification_sessions[sid] = {};
      set_cookie(res, cert_cookie(), sid);
    }
    return sid;
  }
  // The pointer leads into the map, so use it only under the mutex and before the entry is erased.
  // nullptr covers both an unknown session and one not signed in.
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
  // The confirmation pages count from 1; with personal_info_pages at 0 the sign-in leads straight
  // to the upload.
  std::string after_sign_in_path() const {
    return scenario.personal_info_pages > 0 ? "/personal_info/1/" : "/document/upload/";
  }
  // Scenario session_expires_at: the service forgets every sign-in at that request.
  void expire_school_sessions_at(const std::string& point) {
    if (scenario.session_expires_at != point) return;
    school_sessions.clear();
    // Clearing the sessions isn't enough: with portal_signed_in on, visitors would still count as
    // signed in.
    school_signed_out = true;
  }
  bool school_signed_in(const httplib::Request& req) const {
    // Checked first, so that an expired sign-in outranks portal_signed_in.
    if (school_signed_out) return false;
    return scenario.portal_signed_in ||
           school_sessions.count(cookie_value(req, school_cookie())) > 0;
  }
  std::string client_name(const std::string& client) const {
    return client == "certification" ? "Ψηφιακή Βεβαίωση Εγγράφου (gov.gr)"
                                     : "Υπηρεσία Σχολών Οδηγών";
  }
};

}  // namespace velmora::simulator
