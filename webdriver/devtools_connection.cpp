/*
 * Matches replies arriving on the browser's pipe to the callers waiting for them and passes events
 * to a handler. call() registers a slot under a fresh id through send(), then waits until
 * on_message() fills the slot or the connection is lost. One mutex guards the slots, the id
 * counter, the handlers and the loss reason; it is released before the pipe is written or a
 * handler runs. Loss is final: the first reason is kept and later sends throw it.
 */
#include "webdriver/devtools_connection.h"

#include "credentials/secure_memory.h"
#include "webdriver/errors.h"
#include "webdriver/json_text.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Cuts to tenths without rounding: 1250 ms is 12 tenths and prints as "1.2 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto tenths = limit.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

ProtocolError::ProtocolError(int code, const std::string& method, const std::string& message)
    : std::runtime_error(method + ": " + message + " (" + std::to_string(code) + ")"),
      code_(code),
      method_(method),
      message_(message) {}

DevToolsConnection::DevToolsConnection(PipeEnds ends) {
  pipe_ = std::make_unique<DevToolsPipe>(
      ends, [this](std::string&& text) { on_message(std::move(text)); },
      [this](const std::string& reason) { on_lost(reason); });
}

DevToolsConnection::~DevToolsConnection() { close(); }

void DevToolsConnection::set_event_handler(EventHandler handler) {
  std::lock_guard lock(mutex_);
  on_event_ = std::move(handler);
}

void DevToolsConnection::set_lost_handler(LostHandler handler) {
  std::lock_guard lock(mutex_);
  on_lost_ = std::move(handler);
}

void DevToolsConnection::on_message(std::string&& text) {
  // With exceptions off, bad JSON comes back as a discarded value, so the wipe below is reached
  // either way.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A reply may carry what a page field held; the raw text goes the way of a secret.
  credentials::wipe(text);
  if (message.is_discarded() || !message.is_object()) {
    // Recorded before the pipe is closed, so that a loss reported because of the closing cannot
    // replace this reason.
    on_lost("a message from the browser that is not JSON");
    pipe_->close_to_browser();
    return;
  }
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    // (A reply's shape is the caller's to check.)
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id->get<std::int64_t>());
    // Commands sent by post() have no slot and timed-out calls have erased theirs, so their
    // replies end here.
    if (it == pending_.end()) return;  // a reply nobody waits for any longer
    it->second->done = true;
    it->second->reply = std::move(message);
    // The waiting caller holds its own reference to the slot and can still read it after this. All
    // waiters share one condition variable, hence notify_all: each wakes and checks its own slot.
    pending_.erase(it);
    replied_.notify_all();
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that it runs without the mutex and may itself send commands. It must not wait
    // in call(): the reply would have to be read by this same thread.
    handler = on_event_;
  }
  if (!handler) return;
  static const json no_params = json::object();
  const auto params = message.find("params");
  const auto session = message.find("sessionId");
  try {
    handler(method->get<std::string>(),
            params != message.end() && params->is_object() ? *params : no_params,
            session != message.end() && session->is_string() ? session->get<std::string>()
                                                             : std::string());
  } catch (...) {
    // An event of a shape no browser sends is dropped: this thread must go on reading.
  }
}

void DevToolsConnection::on_lost(const std::string& reason) {
  LostHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    lost_ = reason.empty() ? std::string("the connection to the browser was lost") : reason;
    // Slots are dropped without being marked done; their callers wake on lost_ and throw
    // ConnectionLostError.
    pending_.clear();
    handler = on_lost_;
  }
  replied_.notify_all();
  if (handler) handler(reason);
}

std::int64_t DevToolsConnection::send(const std::string& method, const json& params,
                                      const std::string& session_id,
                                      std::shared_ptr<Pending> slot) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (lost_) throw ConnectionLostError("the browser is gone: " + *lost_);
    id = next_id_++;
    // Registered before the write, because the reply can arrive before write() returns.
    if (slot) pending_[id] = std::move(slot);
  }
  json message = {{"id", id}, {"method", method}};
  message["params"] = params.is_null() ? json::object() : params;
  if (!session_id.empty()) message["sessionId"] = session_id;
  try {
    pipe_->write(json_text(message));
  } catch (...) {
    // Parameters may hold typed secrets, so the message's strings are wiped whether or not the
    // write succeeded.
    credentials::wipe_json_strings(message);
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    throw;
  }
  credentials::wipe_json_strings(message);
  return id;
}

json DevToolsConnection::call(const std::string& method, const json& params,
                              const std::string& session_id, std::chrono::milliseconds limit) {
  // Taken before sending, so time spent writing counts towards the limit.
  const auto deadline = Clock::now() + limit;
  const auto slot = std::make_shared<Pending>();
  const std::int64_t id = send(method, params, session_id, slot);
  std::unique_lock lock(mutex_);
  const bool answered =
      replied_.wait_until(lock, deadline, [&] { return slot->done || lost_.has_value(); });
  if (!answered) {
    // Without this the slot would stay in the table until a late reply or the loss of the
    // connection.
    pending_.erase(id);
    throw TimeoutError("timeout",
                       "the browser did not answer " + method + " within " + seconds_text(limit));
  }
  // The slot is checked before the loss, so a reply that arrived just ahead of it is still
  // returned.
  if (!slot->done) {
    throw ConnectionLostError("the browser is gone: " + lost_.value_or("no reply"));
  }
  json reply = std::move(slot->reply);
  lock.unlock();
  // Error fields of an unexpected type are skipped, leaving code 0 or an empty text. A message
  // "Bad value" with data "x" becomes "Bad value: x".
  if (const auto error = reply.find("error"); error != reply.end()) {
    int code = 0;
    std::string text;
    if (error->is_object()) {
      if (const auto c = error->find("code"); c != error->end() && c->is_number_integer()) {
        code = c->get<int>();
      }
      if (const auto m = error->find("message"); m != error->end() && m->is_string()) {
        text = m->get<std::string>();
      }
      if (const auto d = error->find("data"); d != error->end() && d->is_string()) {
        text += ": " + d->get<std::string>();
      }
    }
    throw ProtocolError(code, method, text);
  }
  const auto result = reply.find("result");
  // A reply without a result counts as success and gives an empty object.
  return result != reply.end() ? std::move(*result) : json::object();
}

void DevToolsConnection::post(const std::string& method, const json& params,
                              const std::string& session_id) noexcept {
  try {
    send(method, params, session_id, nullptr);
  } catch (...) {
  }
}

bool DevToolsConnection::lost() const {
  std::lock_guard lock(mutex_);
  return lost_.has_value();
}

std::string DevToolsConnection::lost_reason() const {
  std::lock_guard lock(mutex_);
  return lost_.value_or(std::string());
}

void DevToolsConnection::close_to_browser() noexcept { pipe_->close_to_browser(); }

void DevToolsConnection::close() noexcept {
  if (!pipe_) return;
  // Closed before the mutex is taken, since the pipe's callbacks lock it too. Callers still
  // waiting are then woken with the loss reason.
  pipe_->close();
  std::lock_guard lock(mutex_);
  if (!lost_) lost_ = "the connection to the browser was closed";
  pending_.clear();
  replied_.notify_all();
}

}  // namespace velmora::webdriver
