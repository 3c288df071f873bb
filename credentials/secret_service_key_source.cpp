#include "credentials/secret_service_key_source.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>
#include <string>

#include "credentials/errors.h"
#include "credentials/sealed_blob.h"

namespace velmora::credentials {
namespace {

// DONT_MATCH_NAME: the search goes by our own attributes only. gnome-keyring does not match
// the schema name against items of a locked keyring, so a search that includes it cannot tell
// "locked" from "no key".
const SecretSchema KEY_SCHEMA = {KEY_SCHEMA_NAME,
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {KEY_ATTRIBUTE_APPLICATION, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {KEY_ATTRIBUTE_PURPOSE, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};

struct ItemListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};

// A Secret Service client that never shows a prompt: where the service asks for one
// (unlocking, creating a collection, a confirmation), the request fails at once as refused.
// A prompt without a display fails anyway; with one it could wait for a person forever.
GQuark prompt_refused_quark() {
  return g_quark_from_static_string("velmora-keyring-prompt-refused");
}

struct NoPromptService {
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent_class;
};

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, prompt_refused_quark(), 1, "keyring prompt refused");
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*,
                         GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(self, cancellable, callback, data);
  g_task_return_new_error(task, prompt_refused_quark(), 1, "keyring prompt refused");
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void no_prompt_service_class_init(gpointer klass, gpointer) {
  auto* service_class = static_cast<SecretServiceClass*>(klass);
  service_class->prompt_sync = &refuse_prompt_sync;
  service_class->prompt_async = &refuse_prompt_async;
  service_class->prompt_finish = &refuse_prompt_finish;
}

GType no_prompt_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "VelmoraNoPromptSecretService", sizeof(NoPromptServiceClass),
      &no_prompt_service_class_init, sizeof(NoPromptService), nullptr, GTypeFlags(0));
  return type;
}

// State of one asynchronous call, shared with its completion callback. It lives on the heap
// so that a call we give up on may still complete later without touching freed memory.
struct PendingCall {
  GAsyncResult* result = nullptr;
  bool abandoned = false;
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  if (pending->abandoned) {
    delete pending;
    return;
  }
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean set_flag(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

[[noreturn]] void throw_keyring(CredentialErrorKind kind, const char* message,
                                const std::string& detail) {
  throw CredentialStoreError(kind, message, std::make_exception_ptr(KeyringCallError(detail)));
}

// One keyring operation: its own main context on the calling thread (so the caller's loop,
// Qt's included, is never run from inside), one cancellable and one deadline for all calls.
class KeyringSession {
 public:
  explicit KeyringSession(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        deadline_(std::chrono::steady_clock::now() + timeout) {
    g_main_context_push_thread_default(context_);
  }
  ~KeyringSession() {
    // Objects of the operation are gone by now; their D-Bus signal subscriptions release
    // their data through this context. Run what is pending so nothing is left behind.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  GCancellable* cancellable() const noexcept { return cancellable_; }

  // Starts an asynchronous libsecret call through `start(cancellable, callback, data)` and
  // runs this session's context until it completes. At the deadline the call is cancelled;
  // should it still not complete shortly after, it is abandoned.
  template <class Start>
  GObjectPtr<GAsyncResult> run(Start&& start) {
    auto* pending = new PendingCall;
    start(cancellable_, &on_call_done, static_cast<gpointer>(pending));
    bool deadline_reached = false;
    bool grace_over = false;
    GSource* deadline_source = attach_timer(remaining(), &deadline_reached);
    GSource* grace_source = nullptr;
    while (pending->result == nullptr) {
      if (deadline_reached && !timed_out_) {
        timed_out_ = true;
        g_cancellable_cancel(cancellable_);
        grace_source = attach_timer(std::chrono::milliseconds(1000), &grace_over);
      }
      if (grace_over) {
        pending->abandoned = true;
        destroy(deadline_source);
        destroy(grace_source);
        throw_keyring(CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE,
                      "keyring call did not end after being cancelled");
      }
      g_main_context_iteration(context_, TRUE);
    }
    destroy(deadline_source);
    destroy(grace_source);
    GObjectPtr<GAsyncResult> result(pending->result);
    delete pending;
    return result;
  }

  // Turns a libsecret/GDBus error into the store's error. `fallback` is used for errors that
  // say nothing about the service being missing or locked.
  [[noreturn]] void fail(GError* raw, CredentialErrorKind fallback_kind,
                         const char* fallback_message) const {
    GErrorPtr error(raw);
    std::string detail = "keyring error";
    if (error) {
      detail = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) +
               ": " + error->message;
    }
    if (timed_out_) {
      throw_keyring(CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE,
                    "keyring call timed out (" + detail + ")");
    }
    if (!error) throw_keyring(fallback_kind, fallback_message, detail);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
      throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED, detail);
    }
    // A prompt we refused, or cancelled without our deadline: a prompt was dismissed.
    if (error->domain == prompt_refused_quark() ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED)) {
      throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED, detail);
    }
    if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
      // No bus, nothing owning org.freedesktop.secrets, a broken connection, a time-out.
      throw_keyring(CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE, detail);
    }
    throw_keyring(fallback_kind, fallback_message, detail);
  }

 private:
  std::chrono::milliseconds remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }

  GSource* attach_timer(std::chrono::milliseconds delay, bool* flag) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, &set_flag, flag, nullptr);
    g_source_attach(source, context_);
    return source;
  }

  static void destroy(GSource* source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
};

std::unique_ptr<GHashTable, HashTableUnref> key_attributes() {
  return std::unique_ptr<GHashTable, HashTableUnref>(
      secret_attributes_build(&KEY_SCHEMA, KEY_ATTRIBUTE_APPLICATION, KEY_APPLICATION,
                              KEY_ATTRIBUTE_PURPOSE, KEY_PURPOSE, nullptr));
}

GObjectPtr<SecretService> connect(KeyringSession& session) {
  auto result = session.run([](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    // Our own instance, not the shared one: it must use the prompt-refusing class.
    secret_service_open(no_prompt_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancel,
                        done, data);
  });
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(result.get(), &error);
  if (service == nullptr) {
    session.fail(error, CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE);
  }
  return GObjectPtr<SecretService>(service);
}

SecretBytes decode_key(SecretValue* value) {
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  SecretBytes key(SEALED_KEY_BYTES);
  size_t key_length = 0;
  if (text == nullptr ||
      sodium_base642bin(key.data(), key.size(), text, length, nullptr, &key_length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_length != SEALED_KEY_BYTES) {
    return {};
  }
  return key;
}

struct SearchOutcome {
  std::vector<SecretBytes> keys;
  bool some_locked = false;
};

SearchOutcome search_keys(KeyringSession& session, SecretService* service) {
  auto attributes = key_attributes();
  // No SECRET_SEARCH_UNLOCK: unlocking could bring up a prompt.
  auto result = session.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    secret_service_search(
        service, &KEY_SCHEMA, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel,
        done, data);
  });
  GError* error = nullptr;
  std::unique_ptr<GList, ItemListFree> items(
      secret_service_search_finish(service, result.get(), &error));
  if (error != nullptr) {
    session.fail(error, CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE);
  }
  SearchOutcome outcome;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      outcome.some_locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) continue;
    SecretBytes key = decode_key(value.get());
    if (!key.empty()) outcome.keys.push_back(std::move(key));
  }
  return outcome;
}

// The collection new keys go into, or nullptr when the keyring has none under that alias.
GObjectPtr<SecretCollection> find_collection(KeyringSession& session, SecretService* service,
                                             const std::string& alias) {
  auto result = session.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    secret_collection_for_alias(service, alias.c_str(), SECRET_COLLECTION_NONE, cancel, done, data);
  });
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_finish(result.get(), &error);
  if (error != nullptr) {
    session.fail(error, CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE);
  }
  return GObjectPtr<SecretCollection>(collection);
}

// Why no stored key could be used: a locked collection hides its keys; otherwise none exists.
[[noreturn]] void fail_without_key(KeyringSession& session, SecretService* service,
                                   const KeyringSettings& settings) {
  auto collection = find_collection(session, service, settings.collection_alias);
  if (collection && secret_collection_get_locked(collection.get())) {
    throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED,
                  "collection is locked");
  }
  throw_keyring(CredentialErrorKind::key_missing, MESSAGE_KEY_MISSING, "no stored key");
}

SecretBytes create_key(KeyringSession& session, SecretService* service,
                       const KeyringSettings& settings) {
  auto collection = find_collection(session, service, settings.collection_alias);
  if (!collection) {
    // Making a collection needs a password prompt, which we never show.
    throw_keyring(CredentialErrorKind::keyring_unavailable, MESSAGE_KEYRING_UNAVAILABLE,
                  "no collection under the alias " + settings.collection_alias);
  }
  if (secret_collection_get_locked(collection.get())) {
    throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED,
                  "collection is locked");
  }
  SecretBytes key = make_random_key();
  WipingString text(sodium_base64_ENCODED_LEN(SEALED_KEY_BYTES, sodium_base64_VARIANT_ORIGINAL),
                    '\0');
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // secret_value_new copies the text into libsecret's own wiped memory.
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      secret_value_new(text.c_str(), -1, "text/plain"));
  wipe_memory(text.data(), text.capacity());
  auto attributes = key_attributes();
  auto result = session.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    secret_item_create(collection.get(), &KEY_SCHEMA, attributes.get(), KEY_LABEL, value.get(),
                       SECRET_ITEM_CREATE_NONE, cancel, done, data);
  });
  GError* error = nullptr;
  GObjectPtr<SecretItem> item(secret_item_create_finish(result.get(), &error));
  if (!item) {
    session.fail(error, CredentialErrorKind::protect_failed, MESSAGE_KEYRING_PROTECT_FAILED);
  }
  return key;
}

}  // namespace

bool keyring_reachable(const KeyringSettings& settings) {
  try {
    KeyringSession session(settings.timeout);
    auto service = connect(session);
    return find_collection(session, service.get(), settings.collection_alias) != nullptr;
  } catch (const CredentialStoreError& error) {
    // Locked or refused: the keyring is there, the user can unlock it.
    return error.kind() != CredentialErrorKind::keyring_unavailable;
  }
}

SecretServiceKeySource::SecretServiceKeySource(KeyringSettings settings)
    : settings_(std::move(settings)) {}

std::vector<SecretBytes> SecretServiceKeySource::existing_keys() {
  KeyringSession session(settings_.timeout);
  auto service = connect(session);
  SearchOutcome found = search_keys(session, service.get());
  if (!found.keys.empty()) return std::move(found.keys);
  if (found.some_locked) {
    throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED, "key is locked");
  }
  fail_without_key(session, service.get(), settings_);
}

SecretBytes SecretServiceKeySource::key_for_sealing(KeyPolicy policy) {
  KeyringSession session(settings_.timeout);
  auto service = connect(session);
  SearchOutcome found = search_keys(session, service.get());
  if (!found.keys.empty()) return std::move(found.keys.front());
  if (found.some_locked) {
    throw_keyring(CredentialErrorKind::keyring_locked, MESSAGE_KEYRING_LOCKED, "key is locked");
  }
  if (policy == KeyPolicy::must_exist) fail_without_key(session, service.get(), settings_);
  return create_key(session, service.get(), settings_);
}

}  // namespace velmora::credentials
