// Scenario switches as JSON, and the seeded data of the driving-school service.

#include <algorithm>
#include <stdexcept>

#include "simulator/simulator.h"

namespace velmora::simulator {
namespace {

using nlohmann::json;

// Turns one JSON value into the type of the field it is meant for and throws
// std::invalid_argument, naming the key, when the kinds differ. The checks are needed because the
// library's own conversion is lenient between numbers: get<int>() would quietly make 2 out of 2.5.
template <typename T>
T read_value(const json& value, const std::string& key) {
  // if constexpr compiles only the branch for T, so the last one serves as the rule for lists of
  // texts. A field of some new type would land there too and needs a branch of its own.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean())
      throw std::invalid_argument("scenario key '" + key + "' needs true or false");
  } else if constexpr (std::is_same_v<T, int>) {
    if (!value.is_number_integer())
      throw std::invalid_argument("scenario key '" + key + "' needs a whole number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw std::invalid_argument("scenario key '" + key + "' needs a text");
  } else {
    // The array test must come first. An empty list passes, since all_of is true when there is
    // nothing to test.
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); }))
      throw std::invalid_argument("scenario key '" + key + "' needs a list of texts");
  }
  return value.get<T>();
}

// Returns quietly when the value is allowed, otherwise throws with the full list of choices. The
// comparison is by text, as value is a std::string.
void require_one_of(const std::string& key, const std::string& value,
                    std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (value == a) return;
  std::string list;
  // The separator is skipped while the list is empty, so {"for", "container"} reads "for,
  // container".
  for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
  throw std::invalid_argument("scenario key '" + key + "' must be one of: " + list);
}

// One table drives to_json and merge, so the two can never disagree on a key.
template <typename Visitor>
void visit_fields(Scenario& s, Visitor&& v) {
  // The visitor is called once for each field with its JSON key and a reference to it, so it must
  // accept every field type used here, which is why the callers pass generic lambdas. A new switch
  // needs a line here to be seen by either caller; without one, merge rejects its key as unknown.
  // Keys must stay distinct, because merge would write one value into every field that shares a
  // name.
  v("cookie_notice", s.cookie_notice);
  v("document_preselected", s.document_preselected);
  v("personal_info_pages", s.personal_info_pages);
  v("extra_file_input", s.extra_file_input);
  v("picker", s.picker);
  v("input_refuses_keys", s.input_refuses_keys);
  v("upload_replaces_inputs", s.upload_replaces_inputs);
  v("language_label", s.language_label);
  v("save_link", s.save_link);
  v("sms_user", s.sms_user);
  v("certification_remembers", s.certification_remembers);
  v("taxisnet_refuses", s.taxisnet_refuses);
  v("manual_sign_in", s.manual_sign_in);
  v("taxisnet_remembers", s.taxisnet_remembers);
  v("taxisnet_straight_back", s.taxisnet_straight_back);
  v("portal_signed_in", s.portal_signed_in);
  v("taxisnet_entry", s.taxisnet_entry);
  v("sign_in_callback", s.sign_in_callback);
  v("candidates_action", s.candidates_action);
  v("slow_list", s.slow_list);
  v("filter_in_address", s.filter_in_address);
  v("address_drops_name", s.address_drops_name);
  v("search_ignores_keys", s.search_ignores_keys);
  v("search_field", s.search_field);
  v("duplicate_links", s.duplicate_links);
  v("result_layout", s.result_layout);
  v("result_links", s.result_links);
  v("list_change", s.list_change);
  v("attachment_types", s.attachment_types);
  v("rejection", s.rejection);
  v("add_stays_disabled", s.add_stays_disabled);
  v("error_after_add", s.error_after_add);
  v("error_in_dialog", s.error_in_dialog);
  v("upload_buttons", s.upload_buttons);
  v("options_open_at_start", s.options_open_at_start);
  v("two_selects", s.two_selects);
  v("no_attachment_types", s.no_attachment_types);
  v("option_labels", s.option_labels);
  v("dropzone_input", s.dropzone_input);
  v("dropzone_refuses_hidden", s.dropzone_refuses_hidden);
  v("preview", s.preview);
  v("add_button", s.add_button);
  v("select_gone_after_file", s.select_gone_after_file);
  v("error_page", s.error_page);
  v("stalled_page", s.stalled_page);
  v("error_notice", s.error_notice);
  v("late_notice", s.late_notice);
  v("success_notice", s.success_notice);
  v("session_expires_at", s.session_expires_at);
  v("school_session_uploads", s.school_session_uploads);
  v("stale_results", s.stale_results);
  v("loading_overlay", s.loading_overlay);
  v("select_trigger", s.select_trigger);
  v("page_size", s.page_size);
  v("disabled_types", s.disabled_types);
}

// The timings have their own table because they form a nested object in the JSON. All are int, so
// the visitors can take int& and need not be generic.
template <typename Visitor>
void visit_timings(Timings& t, Visitor&& v) {
  v("search_debounce_ms", t.search_debounce_ms);
  v("search_busy_ms", t.search_busy_ms);
  v("slow_list_ms", t.slow_list_ms);
  v("render_replace_ms", t.render_replace_ms);
  v("late_input_ms", t.late_input_ms);
  v("sms_user_delay_ms", t.sms_user_delay_ms);
  v("manual_sign_in_delay_ms", t.manual_sign_in_delay_ms);
  v("preview_delay_ms", t.preview_delay_ms);
  v("add_busy_ms", t.add_busy_ms);
  v("snack_bar_ms", t.snack_bar_ms);
  v("dialog_animation_ms", t.dialog_animation_ms);
  v("overlay_animation_ms", t.overlay_animation_ms);
  v("snack_animation_ms", t.snack_animation_ms);
  v("entry_delay_ms", t.entry_delay_ms);
  v("callback_linger_ms", t.callback_linger_ms);
  v("list_change_ms", t.list_change_ms);
  v("options_change_ms", t.options_change_ms);
  v("late_preview_ms", t.late_preview_ms);
  v("add_rerender_ms", t.add_rerender_ms);
  v("latency_ms", t.latency_ms);
  v("jitter_ms", t.jitter_ms);
  v("late_notice_ms", t.late_notice_ms);
  v("results_lag_ms", t.results_lag_ms);
  v("page_change_ms", t.page_change_ms);
  v("signed_out_redirect_ms", t.signed_out_redirect_ms);
}

}  // namespace

// Writes every switch with its current value, not only those changed, and the timings under their
// own key. The result has the shape merge accepts, so it can be sent back as a patch.
json Scenario::to_json() const {
  json out = json::object();
  // The table hands out non-const references, which a const method cannot take from *this, so a
  // copy is visited.
  Scenario copy = *this;
  visit_fields(copy, [&](const char* key, auto& field) { out[key] = field; });
  json timings_json = json::object();
  visit_timings(copy.timings, [&](const char* key, int& field) { timings_json[key] = field; });
  out["timings"] = timings_json;
  return out;
}

// Applies a partial patch: keys that are absent keep their values, and a list replaces the old one
// whole. It throws std::invalid_argument at the first problem. All reading and checking is done on
// next, and *this is assigned only in the last line, so a patch with one good and one bad key
// changes nothing.
void Scenario::merge(const json& patch) {
  if (!patch.is_object()) throw std::invalid_argument("the scenario must be a JSON object");
  // Work on a copy: a bad key leaves the scenario as it was.
  Scenario next = *this;
  // Entries named apart: a lambda cannot capture a structured binding before clang 16.
  for (const auto& entry : patch.items()) {
    const std::string& key = entry.key();
    const json& value = entry.value();
    // The visitor cannot stop the walk or return a result, so it reports a match through this
    // flag. A key still unknown after all fields were visited is an error, which catches misspelt
    // switches.
    bool known = false;
    if (key == "timings") {
      if (!value.is_object()) throw std::invalid_argument("scenario key 'timings' needs an object");
      for (const auto& timing : value.items()) {
        const std::string& tkey = timing.key();
        const json& tvalue = timing.value();
        bool tknown = false;
        // The same search one level down. The error names the key as "timings." plus its own name,
        // so a wrong kind of value under add_busy_ms is reported for timings.add_busy_ms.
        visit_timings(next.timings, [&](const char* name, int& field) {
          if (tkey == name) {
            field = read_value<int>(tvalue, "timings." + tkey);
            // The field has already been overwritten here, but only in next, which is dropped when
            // this throws. Zero is allowed.
            if (field < 0)
              throw std::invalid_argument("timing '" + tkey + "' must not be negative");
            tknown = true;
          }
        });
        if (!tknown) throw std::invalid_argument("unknown timing '" + tkey + "'");
      }
      // Skips the search among the plain switches, where "timings" is not listed and would be
      // called unknown.
      continue;
    }
    visit_fields(next, [&](const char* name, auto& field) {
      if (key == name) {
        // decltype gives a reference type, and decay_t strips it to the plain type that read_value
        // chooses its branch by. The field's declared type alone thus decides what JSON is
        // accepted.
        field = read_value<std::decay_t<decltype(field)>>(value, key);
        known = true;
      }
    });
    if (!known) throw std::invalid_argument("unknown scenario key '" + key + "'");
  }
  // These checks run after all keys are merged and cover the whole result, whichever keys the
  // patch named. A new choice for a switch must be added to its list here or merge will refuse it.
  // Texts without a check, such as error_notice, may hold anything.
  require_one_of("extra_file_input", next.extra_file_input, {"none", "at_load", "after_render"});
  require_one_of("picker", next.picker, {"for", "container"});
  require_one_of("language_label", next.language_label, {"nested", "for"});
  require_one_of("save_link", next.save_link, {"normal", "no_href", "http_error", "never"});
  require_one_of("taxisnet_entry", next.taxisnet_entry, {"shown", "missing", "late", "dead"});
  require_one_of("sign_in_callback", next.sign_in_callback, {"normal", "linger", "stuck", "fail"});
  require_one_of("candidates_action", next.candidates_action,
                 {"button", "unresponsive", "hidden_button", "text_only"});
  require_one_of("search_field", next.search_field, {"normal", "refuses"});
  require_one_of("result_layout", next.result_layout, {"table", "cards", "cards_empty"});
  require_one_of("result_links", next.result_links, {"view", "create", "with_other"});
  require_one_of("list_change", next.list_change, {"none", "rerender", "reverse", "remove_first"});
  require_one_of("upload_buttons", next.upload_buttons,
                 {"single", "both_labels", "two_uploads", "add_label_only", "none", "dead"});
  require_one_of("option_labels", next.option_labels, {"stable", "restyled", "chosen_removed"});
  require_one_of("dropzone_input", next.dropzone_input,
                 {"prefixed", "unprefixed", "extra_disabled", "all_disabled"});
  require_one_of("preview", next.preview,
                 {"normal", "first_late", "never", "long_text", "other_case"});
  require_one_of("add_button", next.add_button, {"normal", "never_enables", "rerendered"});
  // Both paths follow one rule: empty, or starting with a slash. The empty test comes first
  // because front() must not be called on an empty string.
  for (const auto& [key, path] :
       {std::pair{"error_page", next.error_page}, std::pair{"stalled_page", next.stalled_page}})
    if (!path.empty() && path.front() != '/')
      throw std::invalid_argument(std::string("scenario key '") + key + "' needs a path or \"\"");
  // Apart from "never", these are the names the school's API handlers pass to
  // expire_school_sessions_at, so a name changed on one side must be changed on the other.
  require_one_of("session_expires_at", next.session_expires_at,
                 {"never", "list", "search", "record", "dialog", "add"});
  // Both ends are allowed: 0 and 100 pass, -1 and 101 throw.
  if (next.page_size < 0 || next.page_size > 100)
    throw std::invalid_argument("scenario key 'page_size' must be between 0 and 100");
  // With 0 the certification service has no personal-details page to show, and its routes for them
  // lead straight to the upload.
  if (next.personal_info_pages < 0 || next.personal_info_pages > 9)
    throw std::invalid_argument("scenario key 'personal_info_pages' must be between 0 and 9");
  *this = std::move(next);
}

// The values stand in the order id, surname, first name, father's name, tax number, licence
// category. Ids must be unique, since attachments are stored by them, and free of slashes, since
// they form one segment of an address. Two people share the surname Νικολάου, so a search by that
// surname alone gives two results.
std::vector<CandidateSeed> default_candidates() {
  return {
      {"10421", "Παπαδόπουλος", "Γεώργιος", "Ιωάννης", "123456783", "B"},
      {"10422", "Νικολάου", "Ελένη", "Κωνσταντίνος", "234567897", "B"},
      {"10423", "Νικολάου", "Δημήτριος", "Αθανάσιος", "345678127", "A"},
      {"10424", "Κωνσταντινίδου", "Αικατερίνη", "Παναγιώτης", "456781232", "B"},
      {"10425", "Λαΐου", "Σοφία", "Μιχαήλ", "567812340", "B"},
      {"10426", "Γεωργίου", "Ιωάννης", "Γεώργιος", "678123450", "A"},
      {"10427", "Ζαχαρίου", "Ευαγγελία", "Σπυρίδων", "781234569", "B"},
      {"10428", "Βλάχος", "Νικόλαος", "Χρήστος", "812345671", "C"},
      {"10429", "Οικονόμου", "Αναστασία", "Ευάγγελος", "135792468", "B"},
      {"10430", "Ψαρράς", "Χαράλαμπος", "Ηλίας", "246813570", "A"},
      // Registered under her married name: a declaration in her maiden name (Μαυρογιάννη)
      // finds her only by tax number.
      {"10431", "Σταθοπούλου", "Μαρία", "Νικόλαος", "321654987", "B"},
  };
}

// The school's upload route compares a label with the offered types character by character, so
// where this list is in use, a changed accent or full stop changes what a client has to send.
std::vector<std::string> default_attachment_types() {
  return {
      "Ιατρική Γνωμάτευση",
      "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.",
      "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου",
      "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου",
      "Αστυνομική Ταυτότητα ή Διαβατήριο",
      "Παράβολο Εξέτασης",
      "Λοιπά Δικαιολογητικά",
  };
}

}  // namespace velmora::simulator
