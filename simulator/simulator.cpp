// The shared server of the three simulated origins: helpers, the control routes that every
// origin answers, and the Simulator's own operations. Each service's routes are in routes_*.cpp.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "simulator/simulator_state.h"

namespace velmora::simulator {

// Turns 16 random bytes into 32 lower-case hex digits, high half first: the byte 0xA7 becomes
// "a7". A failing generator raises an exception, so no predictable token is handed out.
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

// Walks the header pair by pair, split at ';', and cuts each pair at its first '=', so a value may
// contain '=' itself: in "a=1; b=x=y" the name "b" gives "x=y". The first match wins, and a
// missing cookie looks the same as an empty one.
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

// A browser tells cookies apart by path as well as name and host, so the Path has to equal the one
// in set_cookie() for the old cookie to go.
void clear_cookie(httplib::Response& res, const std::string& name) {
  res.set_header("Set-Cookie", name + "=; Path=/; Max-Age=0; SameSite=Lax");
}

std::string url_encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep std::isalnum defined and the HEX index in range for non-ASCII text.
  // Encoding goes byte by byte: "é" in UTF-8 becomes "%C3%A9", and a space becomes "%20".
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

// Cuts at the last dot only: "a.tar.gz" gives "a.tar". A name without a dot, or whose only dot
// comes first such as ".pdf", stays whole.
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

int random_below(int bound) {
  if (bound <= 0) return 0;
  // One generator per thread, so concurrent requests need no lock. The distribution includes both
  // ends, hence bound - 1: a bound of 6 gives 0 to 5.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, bound - 1)(generator);
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// doesn't scan the whole file.
bool is_pdf(const std::string& bytes) { return bytes.rfind("%PDF-", 0) == 0; }

// --- control routes, the same on every origin --------------------------------------------------

namespace {

// Compared in constant time: the answer time says nothing about how much of a guess was right.
bool token_matches(const httplib::Request& req, const std::string& token) {
  const std::string given = req.get_header_value(CONTROL_TOKEN_HEADER);
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both buffers.
  // A missing header reads as an empty string and fails here, since the Impl constructor replaces
  // an empty token.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

// start() calls this for each of the three servers. They share this one Impl, so a switch posted
// to one origin holds for the others too.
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
                // With exceptions off, a malformed body yields a discarded value; the throw below
                // then sends it through the same 400 answer as a patch that merge() refuses.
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
                 // A declaration that exists but isn't certified yet ends in the same 404 as an
                 // unknown id.
                 if (d.id == id && d.certified) {
                   res.set_content(d.certified_bytes, "application/pdf");
                   return;
                 }
               }
               res.status = 404;
             }));
  // Anything else under /__sim/ is refused the same way, never served as a page.
  server.Get(R"(/__sim/.*)",
             guarded([](const httplib::Request&, httplib::Response& res) { res.status = 404; }));
}

// --- Simulator ---------------------------------------------------------------------------------

Simulator::Simulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// The server threads use the Impl, so they have to be joined before impl_ frees it; destroying a
// joinable std::thread would also end the program.
Simulator::~Simulator() { stop(); }

// Works in a fixed order: bind all three ports, install the routes, then start one listening
// thread per server. A second call while running does nothing.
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
    // The extra 1 MiB leaves room for the form data around a file and lets an upload slightly over
    // the limit reach its route: the default 5,000,000 gives 6,048,576 bytes.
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
    // Runs fault() before route matching: Handled ends the request there, Unhandled passes it on.
    // The captured m is the Impl itself, which outlives this call.
    server->set_pre_routing_handler(
        [&m](const httplib::Request& req, httplib::Response& res) { return m.fault(req, res); });
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          res.set_content("Internal error of the simulator", "text/plain; charset=utf-8");
        });
    // httplib's stop() does nothing to a server whose thread has not begun listening yet, and
    // that thread would then listen for ever: start() returns once each one listens (or its
    // listening has already ended).
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m.threads.emplace_back([server, ended] {
      server->listen_after_bind();
      *ended = true;
    });
    while (!server->is_running() && !*ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.running = true;
}

void Simulator::stop() {
  Impl& m = *impl_;
  // start() sets running last, so the threads are checked too: a start that failed part-way may
  // already have some to join.
  if (!m.running && m.threads.empty()) return;
  // Has to come before the joins: a request held in fault() leaves its loop only when it sees this
  // flag, a reset or a new stalled_page, and its thread would otherwise keep the join waiting.
  m.stopping = true;
  for (auto* server : {&m.certification, &m.taxisnet, &m.school}) server->stop();
  for (auto& t : m.threads)
    if (t.joinable()) t.join();
  m.threads.clear();
  m.running = false;
  m.stopping = false;
}

// The port is 0 until start() has bound it, so the addresses built from it are usable only after
// that.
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
  // Checking in a fresh Scenario means an exception leaves the current one untouched, and the
  // mutex is held just for the assignment.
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

// Matches by id, not by position. The copy is made under the lock, so the caller's bytes survive a
// later reset.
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
  // The end check has to come first, as found can't be dereferenced without an entry. With two
  // attachments, 0 and 1 are valid and 2 gives nullopt.
  if (found == impl_->attachments.end() || index >= found->second.size()) return std::nullopt;
  const std::string& bytes = found->second[index].bytes;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace velmora::simulator
