// Pages of the simulated driving-school service: a single-page application in plain JS. One app
// shell is served for every route; the page's router renders the route from the address and
// moves between routes with history.pushState, like the real Angular application. Its custom
// elements (mat-select, mat-option, mat-dialog-container, ngx-dropzone, simple-snack-bar …) behave
// like the Angular Material and ngx-dropzone components of the real service, animations included.

#include <string>

#include "simulator/pages.h"

namespace velmora::simulator::pages {
namespace {

// Builds the pages of a simulated driving-school site: a sign-in page and one application page
// whose script draws each route in the browser. Both public functions assemble their part and hand
// it to shell, which adds the stylesheet, the header, the main area, the overlay container and the
// script. In the application page, the config becomes the global SIM, whose scenario switches and
// timings steer the script. From there render draws the route into #app, api carries the requests,
// and dialogs, option lists and notices are placed in #overlay. Each change of route reads the
// switches again before drawing.
constexpr const char* STYLE = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", Roboto, Arial, sans-serif; background: #fafafa; color: rgba(0,0,0,.87); font-size: 14px; }
.toolbar { display: flex; align-items: center; gap: 20px; background: #1565c0; color: #fff; padding: 0 20px; height: 56px; }
.toolbar .brand { font-size: 18px; font-weight: 500; }
.toolbar a { color: #fff; text-decoration: none; }
.toolbar .spacer { flex: 1; }
.toolbar-links { display: flex; align-items: center; gap: 20px; flex: 1; }
main { padding: 20px 28px; max-width: 1100px; }
h1 { font-size: 22px; font-weight: 500; }
.cards { display: flex; gap: 18px; flex-wrap: wrap; }
.card, .result-card { background: #fff; border-radius: 4px; box-shadow: 0 2px 1px -1px rgba(0,0,0,.2), 0 1px 3px rgba(0,0,0,.12);
        padding: 16px 18px; }
.card { width: 300px; }
.mat-mdc-raised-button, .mat-mdc-button { border: 0; border-radius: 4px; padding: 0 16px; height: 36px; font-size: 14px;
        cursor: pointer; letter-spacing: .5px; }
.mat-mdc-raised-button { background: #1565c0; color: #fff; box-shadow: 0 3px 1px -2px rgba(0,0,0,.2), 0 2px 2px rgba(0,0,0,.14); }
.mat-mdc-raised-button:disabled { background: rgba(0,0,0,.12); color: rgba(0,0,0,.38); box-shadow: none; cursor: default; }
.mat-mdc-button { background: transparent; color: #1565c0; }
mat-form-field { display: inline-block; min-width: 320px; margin: 8px 0; }
mat-form-field label { display: block; font-size: 12px; color: rgba(0,0,0,.6); }
input[matinput] { width: 100%; border: 0; border-bottom: 1px solid rgba(0,0,0,.42); padding: 8px 2px; font-size: 16px; background: transparent; }
.search-row { display: flex; align-items: center; gap: 18px; }
mat-spinner { display: inline-block; width: 36px; height: 36px; border: 4px solid #bbdefb; border-top-color: #1565c0;
              border-radius: 50%; animation: spin 0.9s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
table.mat-mdc-table { border-collapse: collapse; background: #fff; width: 100%; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
table.mat-mdc-table th, table.mat-mdc-table td { text-align: left; padding: 10px 12px; border-bottom: 1px solid rgba(0,0,0,.12); }
a.font-weight-bold { font-weight: bold; color: #1565c0; }
.cards-list { display: flex; flex-direction: column; gap: 10px; }
.icon-link::before { content: "\2794"; font-size: 18px; }
.no-results { color: rgba(0,0,0,.6); }
dl.details { display: grid; grid-template-columns: 180px 1fr; background: #fff; padding: 12px 16px; }
dl.details dt { font-weight: bold; padding: 4px 0; }
dl.details dd { margin: 0; padding: 4px 0; }
.cdk-overlay-container { position: fixed; z-index: 1000; top: 0; left: 0; width: 100%; height: 100%; pointer-events: none; }
.cdk-overlay-container > * { pointer-events: auto; }
.cdk-overlay-backdrop { position: fixed; inset: 0; }
.cdk-overlay-dark-backdrop { background: rgba(0,0,0,.32); }
.cdk-global-overlay-wrapper { position: fixed; inset: 0; display: flex; justify-content: center; align-items: center; pointer-events: none !important; }
.cdk-global-overlay-wrapper .cdk-overlay-pane { pointer-events: auto; }
mat-dialog-container { display: block; background: #fff; border-radius: 4px; width: min(620px, 92vw); max-height: 92vh; overflow: auto;
                       padding: 20px 24px; box-shadow: 0 11px 15px -7px rgba(0,0,0,.2), 0 24px 38px 3px rgba(0,0,0,.14); }
gdme-upload-attachment-modal, gdme-attachment-uploader { display: block; }
.mat-mdc-dialog-title { font-size: 20px; font-weight: 500; margin: 0 0 14px; }
.mat-mdc-dialog-actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 18px; }
mat-select { display: block; border-bottom: 1px solid rgba(0,0,0,.42); padding: 8px 2px; cursor: pointer; min-height: 36px; font-size: 15px; }
mat-select .placeholder { color: rgba(0,0,0,.5); }
mat-select::after { content: "\25BE"; float: right; color: rgba(0,0,0,.54); }
.select-pane { position: fixed; background: #fff; box-shadow: 0 5px 5px -3px rgba(0,0,0,.2), 0 8px 10px 1px rgba(0,0,0,.14);
               max-height: 256px; overflow: auto; border-radius: 4px; }
.mat-mdc-select-panel { padding: 8px 0; }
mat-option { display: block; padding: 12px 16px; cursor: pointer; font-size: 15px; }
mat-option .mdc-list-item__primary-text { white-space: pre-wrap; }
mat-option:hover, mat-option[aria-selected=true] { background: rgba(0,0,0,.06); }
ngx-dropzone { display: flex; flex-wrap: wrap; align-items: center; justify-content: center; min-height: 140px; margin-top: 16px;
               border: 2px dashed #717386; border-radius: 5px; background: #fff; cursor: pointer; position: relative; padding: 10px; }
ngx-dropzone.dz-hover { background: #e3f2fd; }
ngx-dropzone input[type=file] { width: .1px; height: .1px; opacity: 0; overflow: hidden; position: absolute; z-index: -1; }
ngx-dropzone input[type=file].dz-strict { display: none; }
ngx-dropzone-label { display: block; color: #717386; text-align: center; }
ngx-dropzone-preview { display: flex; align-items: center; gap: 10px; background: #ededed; border-radius: 5px; padding: 14px 18px; margin: 6px; }
ngx-dropzone-preview ngx-dropzone-label { color: #333; font-weight: 500; }
ngx-dropzone-remove-badge { display: inline-block; width: 22px; height: 22px; line-height: 22px; text-align: center; border-radius: 50%;
                            background: #bbb; color: #333; cursor: pointer; }
mat-progress-bar { display: block; height: 4px; background: linear-gradient(90deg, #1565c0 30%, #bbdefb 30%); margin-top: 10px; }
.snack-pane { position: fixed; left: 50%; bottom: 24px; transform: translateX(-50%); }
mat-snack-bar-container { display: block; min-width: 320px; max-width: 640px; padding: 14px 16px; border-radius: 4px; color: #fff; background: #323232; }
mat-snack-bar-container.snack-error { background: #b71c1c; }
mat-snack-bar-container.snack-ok { background: #2e7d32; }
simple-snack-bar { display: block; }
.demo-hint { margin-top: 22px; padding: 10px 12px; background: #fff7bf; border-left: 5px solid #e2c400; }
.login-card { max-width: 460px; margin: 60px auto; background: #fff; padding: 28px; box-shadow: 0 1px 3px rgba(0,0,0,.2); }
.login-card .taxisnet { display: inline-block; background: #1565c0; color: #fff; text-decoration: none; padding: 10px 18px; border-radius: 4px;
                        border: 0; font: inherit; cursor: pointer; }
.dialog-error { color: #b71c1c; margin-top: 12px; }
.loading-overlay { position: fixed; inset: 0; z-index: 3000; display: flex; align-items: center; justify-content: center;
                   background: rgba(255,255,255,.55); }
mat-select .select-hint { display: block; height: 28px; font-size: 12px; color: rgba(0,0,0,.6); }
mat-select .mat-mdc-select-trigger { display: block; height: 20px; }
mat-option.mdc-list-item--disabled { color: rgba(0,0,0,.38); cursor: default; }
mat-paginator { display: flex; justify-content: flex-end; align-items: center; gap: 12px; padding: 8px 0; }
mat-paginator button:disabled { color: rgba(0,0,0,.26); }
.select-pane { transform-origin: top left; }
/* Angular Material's enter and exit animations: overlays fade and scale in; on the way out they
   stay in the page, displayed, until the animation ends. */
.anim { transition-property: opacity, transform; transition-timing-function: cubic-bezier(0, 0, .2, 1); }
.anim.anim-enter { opacity: 0; transform: scale(.8); }
.anim.anim-leave { opacity: .4; transform: scale(.96); pointer-events: none !important; }
.fade { transition-property: opacity; transition-timing-function: linear; }
.fade.anim-enter { opacity: 0; }
.fade.anim-leave { opacity: .3; pointer-events: none !important; }
)CSS";

// The custom raw-string delimiter lets quotes, brackets and backslashes through unchanged, so
// regular expressions and markup are written as the browser will read them. The text is placed
// inside a script element, which means it must not contain a closing script tag even within a
// JavaScript string, since the HTML parser would end the script there. It runs at once as it is
// parsed: the element lookups at its top need shell's ids app, overlay and toolbar-links to exist
// already, and the closing render() draws the first route from the embedded SIM.scenario without
// reading the switches again.
constexpr const char* APP_SCRIPT = R"JS(
'use strict';
var S = SIM.scenario, T = S.timings;
var app = document.getElementById('app');
var overlay = document.getElementById('overlay');
var toolbarLinks = document.getElementById('toolbar-links');
var view = 0;      // counts rendered routes: work started for an older route is dropped
var navigation = 0;  // counts route changes asked for: the latest one wins
var sequence = 0;  // counts candidate searches: only the latest one shows its list
var dialogs = [];  // open dialogs; a change of route closes them, as MatDialog does

function html(text) {
  return String(text).replace(/[&<>"']/g, function (c) {
    return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
  });
}
// Every request of the app: a global loading overlay while any runs (scenario loading_overlay),
// and an answer 401 sends the browser back to the sign-in, as the service's interceptor does.
var requests = 0, loading = null, signingOut = false;
function api(url, options) {
  requests++;
  if (S.loading_overlay && !loading) {
    loading = document.createElement('div');
    loading.className = 'loading-overlay';
    loading.appendChild(spinner());
    document.body.appendChild(loading);
  }
  function settled() {
    if (--requests > 0 || !loading) return;
    var shown = loading;
    loading = null;
    leave(shown, T.overlay_animation_ms, 'fade');
  }
  return fetch(url, options).then(function (r) {
    settled();
    if (r.status === 401 && !signingOut) {
      signingOut = true;
      setTimeout(function () { location.assign('/driving-school-login'); }, T.signed_out_redirect_ms);
    }
    return r;
  }, function (e) { settled(); throw e; });
}
function spinner() {
  var s = document.createElement('mat-spinner');
  s.className = 'mat-mdc-progress-spinner';
  s.setAttribute('role', 'progressbar');
  s.setAttribute('mode', 'indeterminate');
  return s;
}
// Runs fn after ms unless the route has changed meanwhile.
function later(fn, ms) {
  var mine = view;
  return setTimeout(function () { if (mine === view) fn(); }, ms);
}
// Enter animation of an element already in the page.
function enter(el, ms, kind) {
  el.classList.add(kind || 'anim', 'anim-enter');
  el.style.transitionDuration = ms + 'ms';
  void el.offsetWidth;  // lay out the start state so that the transition runs from it
  el.classList.remove('anim-enter');
}
// Exit animation: the element stays in the page, displayed, and is removed when it ends.
function leave(el, ms, kind, done) {
  el.classList.add(kind || 'anim', 'anim-leave');
  el.style.transitionDuration = ms + 'ms';
  setTimeout(function () { el.remove(); if (done) done(); }, ms);
}

// --- snack-bars: a new one dismisses the one on screen, which animates out ---
function snack(text, kind) {
  overlay.querySelectorAll('.snack-pane:not(.snack-leaving)').forEach(dismissSnack);
  var pane = document.createElement('div');
  pane.className = 'cdk-overlay-pane snack-pane';
  pane.innerHTML = '<mat-snack-bar-container class="mat-mdc-snack-bar-container mdc-snackbar--opening ' +
      (kind === 'error' ? 'snack-error' : 'snack-ok') + '"><div class="mdc-snackbar__surface">' +
      '<simple-snack-bar class="mat-mdc-simple-snack-bar"><div class="mat-mdc-snack-bar-label mdc-snackbar__label">' +
      '</div></simple-snack-bar></div></mat-snack-bar-container>';
  pane.querySelector('.mat-mdc-snack-bar-label').textContent = text;
  overlay.appendChild(pane);
  var box = pane.firstChild;
  enter(box, T.snack_animation_ms);
  setTimeout(function () {
    if (pane.classList.contains('snack-leaving')) return;
    box.classList.remove('mdc-snackbar--opening');
    box.classList.add('mdc-snackbar--open');
  }, T.snack_animation_ms);
  setTimeout(function () { dismissSnack(pane); }, T.snack_bar_ms);
}
function dismissSnack(pane) {
  if (pane.classList.contains('snack-leaving')) return;
  pane.classList.add('snack-leaving');
  var box = pane.firstChild;
  box.classList.remove('mdc-snackbar--opening', 'mdc-snackbar--open');
  box.classList.add('mdc-snackbar--closing');
  leave(box, T.snack_animation_ms, 'anim', function () { pane.remove(); });
}

// --- router ---
var ROUTES = [
  {path: /^\/driving-school\/?$/, show: home},
  {path: /^\/driving-school\/candidates\/?$/, show: candidateList},
  {path: /^\/driving-school\/candidates\/([^\/]+)\/(?:view|create)$/, show: candidateRecord},
  {path: /^\/driving-school\/candidates\/([^\/]+)\/history$/, show: candidateHistory},
  {path: /^\/driving-school\/oauth2\/callback$/, show: signInCallback, bare: true},
];
function route(pathname) {
  for (var i = 0; i < ROUTES.length; ++i) {
    var m = ROUTES[i].path.exec(pathname);
    if (m) return {route: ROUTES[i], args: m.slice(1).map(decodeURIComponent)};
  }
  return null;
}
var toolbarShown = null;
function toolbar(shown) {
  var state = shown ? 'links ' + S.candidates_action : 'none';
  if (state === toolbarShown) return;
  toolbarShown = state;
  if (!shown) { toolbarLinks.replaceChildren(); return; }
  toolbarLinks.innerHTML = '<a href="/driving-school">Αρχική</a>' +
      (S.candidates_action === 'text_only' ? '' : '<a href="/driving-school/candidates">Διαχείριση Υποψήφιων Οδηγών</a>') +
      '<span class="spacer"></span><span class="user">' + html(SIM.user) + '</span>' +
      '<a href="/driving-school/logout">Αποσύνδεση</a>';
}
function render() {
  ++view;
  dialogs.slice().forEach(function (d) { d.close(); });
  var found = route(location.pathname);
  toolbar(!found || !found.route.bare);
  app.replaceChildren();
  if (!found) { app.innerHTML = '<h1>Η σελίδα δεν βρέθηκε</h1>'; return; }
  found.route.show.apply(null, found.args);
  window.scrollTo(0, 0);
}
// The simulator's switches are read again at every route change: a scenario set while the app
// is open applies from its next route, as it would from the next page of a multi-page site.
function withScenario(then) {
  var mine = ++navigation;
  api('/driving-school/api/page-settings', {cache: 'no-store'})
    .then(function (r) { return r.json(); })
    .then(function (current) { S = current; T = current.timings; }, function () {})
    .then(function () { if (mine === navigation) then(); });
}
// `allowed`, when given, is asked with the switches just read whether the route may change.
function go(url, replace, allowed) {
  withScenario(function () {
    if (allowed && !allowed()) return;
    history[replace ? 'replaceState' : 'pushState'](null, '', url);
    render();
  });
}
// Links inside the application change the route without loading a page.
document.addEventListener('click', function (e) {
  if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
  var a = e.target.closest ? e.target.closest('a[href]') : null;
  if (!a || a.target || a.origin !== location.origin || !route(a.pathname)) return;
  e.preventDefault();
  go(a.pathname + a.search);
});
window.addEventListener('popstate', function () { withScenario(render); });

// --- sign-in callback, a route of its own ---
function signInCallback() {
  app.innerHTML = '<div class="login-card"><h1>Ολοκλήρωση σύνδεσης…</h1><p>Παρακαλώ περιμένετε.</p></div>';
  app.querySelector('.login-card').appendChild(spinner());
  if (S.sign_in_callback === 'stuck') return;
  later(function () { go('/driving-school', true); }, S.sign_in_callback === 'linger' ? T.callback_linger_ms : 0);
}

// --- start page ---
function home() {
  var textOnly = S.candidates_action === 'text_only';
  app.innerHTML = '<h1>Σχολή Οδηγών · Αρχική</h1><div class="cards">' +
      '<div class="card"><h2>Άδειες οδήγησης</h2><p>Υποψήφιοι οδηγοί, δικαιολογητικά και εξετάσεις.</p>' +
      (textOnly ? '<button class="mat-mdc-raised-button" type="button">Διαχείριση Υποψήφιων Οδηγών</button>'
                : '<button class="mat-mdc-raised-button" data-cy="driving-licenses-btn">Υποψήφιοι οδηγοί</button>') +
      '</div><div class="card"><h2>Εκπαιδευτές</h2><p>Στοιχεία των εκπαιδευτών της σχολής.</p>' +
      '<button class="mat-mdc-raised-button" disabled>Εκπαιδευτές</button></div></div>';
  var button = app.querySelector('.card button');
  if (S.candidates_action === 'hidden_button') button.style.display = 'none';
  button.addEventListener('click', function () {
    // "unresponsive": a handler that never gets wired up.
    go('/driving-school/candidates', false, function () { return S.candidates_action !== 'unresponsive'; });
  });
}

// --- candidate list ---
function candidateList() {
  app.innerHTML = '<h1>Διαχείριση Υποψήφιων Οδηγών</h1><div id="list-root"></div>';
  var root = document.getElementById('list-root');
  var params = new URLSearchParams(location.search);
  var names = params.getAll('name');
  var initial = names.length ? names[names.length - 1] : '';
  if (names.length && S.address_drops_name) {
    // The page tidies its address: the name it was opened with is no longer there.
    params.delete('name');
    var rest = params.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : ''));
  }
  if (S.slow_list) {
    root.appendChild(spinner());
    later(renderList, T.slow_list_ms);
  } else {
    renderList();
  }

  function renderList() {
    root.innerHTML = '<div class="search-row"><div class="search-slot"></div><div id="busy"></div></div>' +
        '<div class="results-slot"><div id="results"></div></div>';
    var slot = root.querySelector('.search-slot');
    var busy = document.getElementById('busy');
    var resultsSlot = root.querySelector('.results-slot');
    var field = null, lastQuery = null, timer = null;
    newField(initial);
    search(initial.trim(), false);

    // The form field is rendered anew (a new element with the value kept), as the service does
    // whenever its list changes.
    function newField(value) {
      var old = field;
      var focused = old !== null && document.activeElement === old;
      slot.innerHTML = '<mat-form-field class="mat-mdc-form-field">' +
          '<label for="textSearch">Αναζήτηση (επώνυμο ή Α.Φ.Μ.)</label>' +
          '<input matinput class="mat-mdc-input-element" id="textSearch" name="textSearch" autocomplete="off" ' +
          'placeholder="π.χ. Παπαδόπουλος"></mat-form-field>';
      field = slot.querySelector('input');
      field.value = value;
      wire(field);
      if (focused) {
        field.focus();
        try { field.setSelectionRange(old.selectionStart, old.selectionEnd); } catch (e) {}
      }
    }
    function wire(input) {
      if (S.search_ignores_keys || S.search_field === 'refuses')
        input.addEventListener('keydown', function (e) { e.preventDefault(); });
      if (S.search_field === 'refuses') {
        ['input', 'change', 'keyup'].forEach(function (name) {
          input.addEventListener(name, function () { input.value = ''; });
        });
        return;
      }
      input.addEventListener('input', schedule);
      input.addEventListener('keyup', schedule);
    }
    function schedule() {
      clearTimeout(timer);
      timer = later(function () { search(field.value.trim(), true); }, T.search_debounce_ms);
    }

    function search(query, typed) {
      if (typed && query === lastQuery) return;
      lastQuery = query;
      if (typed && S.filter_in_address) {
        var params = new URLSearchParams(location.search);
        if (query) params.set('name', query); else params.delete('name');
        var qs = params.toString();
        history.replaceState(history.state, '', location.pathname + (qs ? '?' + qs : ''));
      }
      var mine = ++sequence;
      // "stale_results": the address already says the new query while the old rows stay.
      if (typed && S.stale_results) {
        later(function () { if (mine === sequence) run(query, mine); }, T.results_lag_ms);
        return;
      }
      run(query, mine);
    }
    function run(query, mine) {
      busy.replaceChildren(spinner());
      resultsSlot.innerHTML = '<div id="results"></div>';
      var started = Date.now();
      api('/driving-school/api/candidates?name=' + encodeURIComponent(query), {credentials: 'same-origin'})
        .then(function (r) { return r.json(); })
        .then(function (list) {
          later(function () {
            if (mine !== sequence) return;
            busy.replaceChildren();
            newField(field.value);
            show(list, 1);
          }, Math.max(0, T.search_busy_ms - (Date.now() - started)));
        })
        .catch(function () {
          if (mine !== sequence) return;
          busy.replaceChildren();
          resultsSlot.innerHTML = '<div id="results">Η λίστα δεν φορτώθηκε. Δοκιμάστε ξανά.</div>';
        });
    }

    function show(list, version, pageIndex) {
      var size = S.page_size > 0 ? S.page_size : list.length;
      var pages = Math.max(1, Math.ceil(list.length / Math.max(1, size)));
      var at = Math.min(pageIndex || 0, pages - 1);
      var results = document.createElement('div');
      results.id = 'results';
      results.setAttribute('data-version', String(version));
      results.innerHTML = list.length ? markup(list.slice(at * size, at * size + size)) :
          '<p class="no-results">Δεν βρέθηκαν αποτελέσματα.</p>';
      if (S.page_size > 0 && list.length)
        results.appendChild(paginator(list.length, at, size, pages, function (to) { show(list, version, to); }));
      resultsSlot.replaceChildren(results);
      if (pageIndex) return;
      if (version !== 1 || !list.length || S.list_change === 'none') return;
      var shown = sequence;
      later(function () {
        if (shown !== sequence) return;  // a newer search has replaced this list
        var changed = list.slice();
        if (S.list_change === 'reverse') changed.reverse();
        if (S.list_change === 'remove_first') changed.shift();
        show(changed, 2);
      }, T.list_change_ms);
    }
  }

  // mat-paginator: another page is rendered page_change_ms later, the rows shown meanwhile.
  function paginator(total, at, size, pages, turn) {
    var bar = document.createElement('mat-paginator');
    bar.className = 'mat-mdc-paginator';
    bar.innerHTML = '<div class="mat-mdc-paginator-range-label">' + (at * size + 1) + ' – ' +
        Math.min(total, at * size + size) + ' από ' + total + '</div>' +
        '<button type="button" class="mat-mdc-icon-button mat-mdc-paginator-navigation-previous" ' +
        'aria-label="Προηγούμενη σελίδα">‹</button>' +
        '<button type="button" class="mat-mdc-icon-button mat-mdc-paginator-navigation-next" ' +
        'aria-label="Επόμενη σελίδα">›</button>';
    var buttons = bar.querySelectorAll('button');
    [[buttons[0], at - 1], [buttons[1], at + 1]].forEach(function (pair) {
      var button = pair[0], to = pair[1];
      if (to < 0 || to >= pages) {
        button.disabled = true;
        button.setAttribute('aria-disabled', 'true');
        button.classList.add('mat-mdc-button-disabled');
        return;
      }
      button.addEventListener('click', function () {
        var shown = sequence;
        later(function () { if (shown === sequence) turn(to); }, T.page_change_ms);
      });
    });
    return bar;
  }

  function markup(list) {
    var out;
    function href(c) {
      return '/driving-school/candidates/' + encodeURIComponent(c.id) + (S.result_links === 'create' ? '/create' : '/view');
    }
    function other(c) {
      return '<a class="font-weight-bold" href="/driving-school/candidates/' + encodeURIComponent(c.id) +
          '/history">Ιστορικό</a>';
    }
    var withOther = S.result_links === 'with_other';
    if (S.result_layout === 'table') {
      out = '<table class="mat-mdc-table" role="table"><thead><tr class="mat-mdc-header-row">' +
          (withOther ? '<th></th>' : '') + '<th>Επώνυμο</th>' +
          '<th>Όνομα</th><th>Πατρώνυμο</th><th>Α.Φ.Μ.</th><th>Κατηγορία</th><th></th></tr></thead><tbody>';
      list.forEach(function (c) {
        out += '<tr class="mat-mdc-row">' + (withOther ? '<td class="mat-mdc-cell">' + other(c) + '</td>' : '') +
            '<td class="mat-mdc-cell"><a class="font-weight-bold" href="' + href(c) + '">' +
            html(c.surname) + '</a></td><td class="mat-mdc-cell">' + html(c.first_name) + '</td><td class="mat-mdc-cell">' +
            html(c.father_name) + '</td><td class="mat-mdc-cell">' + html(c.tax_id) + '</td><td class="mat-mdc-cell">' +
            html(c.license_category) + '</td><td class="mat-mdc-cell">' +
            (S.duplicate_links ? '<a class="font-weight-bold" href="' + href(c) + '">Προβολή</a>' : '') + '</td></tr>';
      });
      out += '</tbody></table>';
    } else {
      out = '<div class="cards-list">';
      list.forEach(function (c) {
        var link = S.result_layout === 'cards_empty'
            ? '<a class="font-weight-bold icon-link" href="' + href(c) + '" aria-label="Προβολή"></a>'
            : '<a class="font-weight-bold" href="' + href(c) + '">' + html(c.surname + ' ' + c.first_name) + '</a>';
        out += '<div class="result-card">' + (withOther ? other(c) + ' ' : '') + link +
            ' <span>Α.Φ.Μ. ' + html(c.tax_id) + '</span>' +
            (S.duplicate_links ? ' <a class="font-weight-bold" href="' + href(c) + '">Προβολή</a>' : '') + '</div>';
      });
      out += '</div>';
    }
    return out;
  }
}

// --- candidate record, its history, and the attachment dialog ---
function backToList() {
  if (S.candidates_action !== 'text_only')
    return '<p><a href="/driving-school/candidates">← Επιστροφή στη λίστα</a></p>';
  return '<p><button class="mat-mdc-button" type="button" id="back-to-list">← Διαχείριση Υποψήφιων Οδηγών</button></p>';
}
function wireBackToList() {
  var button = document.getElementById('back-to-list');
  if (button) button.addEventListener('click', function () { go('/driving-school/candidates'); });
}
function loadCandidate(id, holder, done) {
  var mine = view;
  holder.replaceChildren(spinner());
  api('/driving-school/api/candidates/' + encodeURIComponent(id), {credentials: 'same-origin'})
    .then(function (r) { return r.json().then(function (body) { return {ok: r.ok, body: body}; }); })
    .then(function (res) {
      if (mine !== view) return;
      if (!res.ok) { holder.innerHTML = '<p>' + html(res.body.message) + '</p>'; return; }
      done(res.body);
    });
}

function candidateHistory(id) {
  app.innerHTML = backToList() + '<div id="record"></div>';
  wireBackToList();
  var holder = document.getElementById('record');
  loadCandidate(id, holder, function (c) {
    var rows = '<tr class="mat-mdc-row"><td>—</td><td>Εγγραφή υποψηφίου στη σχολή</td></tr>' +
        c.attachments.map(function (a) {
          return '<tr class="mat-mdc-row"><td>' + html(a.added_at) + '</td><td>Επισυνάφθηκε: ' +
              html(a.type_label + ' (' + a.file_name + ')') + '</td></tr>';
        }).join('');
    holder.innerHTML = '<h1>Ιστορικό υποψηφίου: ' + html(c.surname + ' ' + c.first_name) + '</h1>' +
        '<table class="mat-mdc-table history"><thead><tr><th>Ημερομηνία</th><th>Ενέργεια</th></tr></thead>' +
        '<tbody>' + rows + '</tbody></table>';
  });
}

function candidateRecord(id) {
  app.innerHTML = backToList() + '<div id="record"></div>';
  wireBackToList();
  var holder = document.getElementById('record');
  function load() { loadCandidate(id, holder, show); }
  load();

  function show(c) {
    var rows = c.attachments.map(function (a) {
      return '<tr class="mat-mdc-row"><td>' + html(a.type_label) + '</td><td>' + html(a.file_name) + '</td><td>' +
          a.size + '</td><td>' + html(a.added_at) + '</td></tr>';
    }).join('');
    holder.innerHTML = '<h1>Υποψήφιος οδηγός: ' + html(c.surname + ' ' + c.first_name) + '</h1>' +
        '<dl class="details"><dt>Επώνυμο</dt><dd>' + html(c.surname) + '</dd><dt>Όνομα</dt><dd>' + html(c.first_name) +
        '</dd><dt>Πατρώνυμο</dt><dd>' + html(c.father_name) + '</dd><dt>Α.Φ.Μ.</dt><dd>' + html(c.tax_id) +
        '</dd><dt>Κατηγορία</dt><dd>' + html(c.license_category) + '</dd></dl>' +
        uploadSection() +
        (rows ? '<table class="mat-mdc-table attachments"><thead><tr><th>Είδος</th><th>Αρχείο</th><th>Μέγεθος</th>' +
                '<th>Ημερομηνία</th></tr></thead><tbody>' + rows + '</tbody></table>'
              : '<p class="no-results">Δεν υπάρχουν επισυναπτόμενα αρχεία.</p>');
    var opener = holder.querySelector('.dialog-opener');
    if (opener) opener.addEventListener('click', function () { openDialog(c, load); });
  }

  // Buttons of other sections may carry the same labels and open nothing here.
  function uploadSection() {
    var mode = S.upload_buttons, out = '';
    if (mode === 'both_labels')
      out += '<h2>Δικαιολογητικά εξέτασης</h2><p><button class="mat-mdc-raised-button decoy">Προσθήκη αρχείου</button></p>';
    if (mode === 'two_uploads')
      out += '<h2>Φωτογραφία υποψηφίου</h2><p><button class="mat-mdc-raised-button decoy">Μεταφόρτωση</button></p>';
    out += '<h2>Επισυναπτόμενα αρχεία</h2>';
    if (mode === 'none') return out;
    return out + '<p><button class="mat-mdc-raised-button' + (mode === 'dead' ? '' : ' dialog-opener') +
        '" id="upload-btn">' + (mode === 'add_label_only' ? 'Προσθήκη αρχείου' : 'Μεταφόρτωση') + '</button></p>';
  }
}

// Option labels as a later render writes them: the same options once accents, case and blanks
// are ignored.
function restyle(label, index) {
  var words = label.normalize('NFD').replace(/[\u0300-\u036f]/g, '').normalize('NFC').split(/\s+/);
  if (index % 2 === 0) return words.join('   ').toUpperCase();
  words = words.map(function (w) { return w.toLowerCase(); });
  words[0] = words[0].replace(/([αεηιουω])([^αεηιουω]*)$/, '$1\u0301$2').normalize('NFC');
  return words.join('  ');
}

function openDialog(c, reload) {
  var types = S.no_attachment_types ? [] : c.attachment_types;
  // The dialog asks the service for the types as it opens (the record's copy is shown at once);
  // a sign-in lost by then sends the browser back to the sign-in.
  api('/driving-school/api/attachment-types', {credentials: 'same-origin'}).catch(function () {});
  var st = {type: null, file: null, typeSeq: 0, fileSeq: 0, counter: 0, handovers: 0, busy: false, closing: false};
  var suffix = Math.random().toString(36).slice(2, 10);
  var inputId = (S.dropzone_input === 'unprefixed' ? 'file-' : 'attachment-') + suffix;
  var allDisabled = S.dropzone_input === 'all_disabled';
  var inputs = (S.dropzone_input === 'extra_disabled' || allDisabled
      ? '<input type="file" id="attachment-old-' + suffix + '" accept="application/pdf,.pdf" disabled>' : '') +
      '<input type="file" id="' + inputId + '" accept="application/pdf,.pdf"' +
      (S.dropzone_refuses_hidden ? ' class="dz-strict"' : '') + (allDisabled ? ' disabled' : '') + '>';
  var typeField = '<mat-form-field class="mat-mdc-form-field type-field" style="display:block">' +
      '<label>Είδος επισυναπτόμενου αρχείου</label>' +
      '<mat-select name="selectAttachmentType" class="mat-mdc-select" role="combobox" tabindex="0" ' +
      'aria-haspopup="listbox" aria-expanded="false">' +
      (S.select_trigger ? '<span class="select-hint">Είδος (υποχρεωτικό)</span>' : '') +
      '<div class="mat-mdc-select-trigger"><span class="mat-mdc-select-value">' +
      '<span class="placeholder">Επιλέξτε είδος</span></span></div></mat-select></mat-form-field>';
  var backdrop = document.createElement('div');
  backdrop.className = 'cdk-overlay-backdrop cdk-overlay-dark-backdrop cdk-overlay-backdrop-showing';
  var wrapper = document.createElement('div');
  wrapper.className = 'cdk-global-overlay-wrapper';
  wrapper.innerHTML = '<div class="cdk-overlay-pane mat-mdc-dialog-panel">' +
      '<mat-dialog-container class="mat-mdc-dialog-container mdc-dialog mdc-dialog--opening" role="dialog" ' +
      'aria-modal="true" tabindex="-1"><gdme-upload-attachment-modal>' +
      '<h2 class="mat-mdc-dialog-title">Προσθήκη Επισυναπτόμενου Αρχείου</h2>' +
      '<div class="mat-mdc-dialog-content">' + (S.two_selects ? typeField : '') + typeField +
      '<gdme-attachment-uploader><ngx-dropzone class="ngx-dropzone" role="button" tabindex="0">' +
      '<ngx-dropzone-label class="dz-label">Αναζητήστε το αρχείο ή σύρετέ το εδώ (PDF έως 3 MB)</ngx-dropzone-label>' +
      inputs + '</ngx-dropzone></gdme-attachment-uploader><div class="progress"></div></div>' +
      '<div class="mat-mdc-dialog-actions"><button class="mat-mdc-button" type="button" data-action="cancel">Ακύρωση</button>' +
      '<button class="mat-mdc-raised-button" type="button" data-action="add" disabled>Προσθήκη αρχείου</button></div>' +
      '</gdme-upload-attachment-modal></mat-dialog-container></div>';
  overlay.appendChild(backdrop);
  overlay.appendChild(wrapper);

  var pane = wrapper.firstChild;
  var container = wrapper.querySelector('mat-dialog-container');
  var selects = Array.prototype.slice.call(wrapper.querySelectorAll('mat-select'));
  var select = selects[selects.length - 1];  // with two, the first is a copy whose choice counts for nothing
  var zone = wrapper.querySelector('ngx-dropzone');
  var input = wrapper.querySelector('[id="' + inputId + '"]');
  var addButton = wrapper.querySelector('[data-action=add]');
  var panel = null;
  var me = {close: close};
  dialogs.push(me);
  enter(backdrop, T.dialog_animation_ms, 'fade');
  enter(container, T.dialog_animation_ms);
  setTimeout(function () {
    if (st.closing) return;
    container.classList.remove('mdc-dialog--opening');
    container.classList.add('mdc-dialog--open');
  }, T.dialog_animation_ms);

  function close() {
    if (st.closing) return;
    st.closing = true;
    closePanel();
    document.removeEventListener('keydown', onKey);
    dialogs.splice(dialogs.indexOf(me), 1);
    container.classList.remove('mdc-dialog--opening', 'mdc-dialog--open');
    container.classList.add('mdc-dialog--closing');
    pane.style.pointerEvents = 'none';
    backdrop.classList.remove('cdk-overlay-backdrop-showing');
    leave(backdrop, T.dialog_animation_ms, 'fade');
    leave(container, T.dialog_animation_ms, 'anim', function () { wrapper.remove(); });
  }
  function onKey(e) {
    if (e.key !== 'Escape') return;
    if (panel) closePanel(); else if (!st.busy) close();
  }
  document.addEventListener('keydown', onKey);

  function updateAdd() {
    var ready = !st.busy && !st.closing && st.type !== null && st.file !== null &&
        (!S.add_stays_disabled || st.typeSeq > st.fileSeq) && S.add_button !== 'never_enables';
    var wasReady = !addButton.disabled;
    addButton.disabled = !ready;
    if (ready && !wasReady && S.add_button === 'rerendered') {
      var before = addButton;
      setTimeout(function () {
        if (before !== addButton || !before.isConnected || st.closing) return;
        var fresh = before.cloneNode(true);
        fresh.disabled = before.disabled;
        before.replaceWith(fresh);
        addButton = fresh;
        wireAdd(fresh);
      }, T.add_rerender_ms);
    }
  }

  // mat-select: the options live in an overlay pane of their own, outside the dialog.
  function items() {
    return types.map(function (label, index) { return {label: label, index: index}; });
  }
  function changedItems() {
    if (S.option_labels === 'chosen_removed')
      return items().filter(function (item) { return item.label.indexOf('Παρακολούθησης') < 0; });
    return items().map(function (item) { return {label: restyle(item.label, item.index), index: item.index}; });
  }
  function fill(list, entries, version, target) {
    list.setAttribute('data-version', version);
    list.replaceChildren();
    entries.forEach(function (item) {
      var option = document.createElement('mat-option');
      option.className = 'mat-mdc-option mdc-list-item';
      option.setAttribute('role', 'option');
      option.setAttribute('aria-selected', String(target === select && st.type === types[item.index]));
      option.innerHTML = '<span class="mdc-list-item__primary-text"></span>';
      option.firstChild.textContent = item.label;
      var disabled = (S.disabled_types || []).indexOf(types[item.index]) >= 0;
      if (disabled) {
        option.setAttribute('aria-disabled', 'true');
        option.classList.add('mdc-list-item--disabled', 'mat-mdc-option-disabled');
      }
      option.addEventListener('click', function () {
        if (!disabled && panel && panel.list === list) choose(target, item);
      });
      list.appendChild(option);
    });
  }
  function openPanel(target) {
    if (panel || st.closing) return;
    var rect = target.getBoundingClientRect();
    var shade = document.createElement('div');
    shade.className = 'cdk-overlay-backdrop cdk-overlay-transparent-backdrop';
    var box = document.createElement('div');
    box.className = 'cdk-overlay-pane select-pane';
    var list = document.createElement('div');
    list.className = 'mat-mdc-select-panel';
    list.setAttribute('role', 'listbox');
    fill(list, items(), '1', target);
    box.appendChild(list);
    box.style.left = rect.left + 'px';
    box.style.minWidth = rect.width + 'px';
    overlay.appendChild(shade);
    overlay.appendChild(box);
    var top = rect.bottom;
    if (top + box.offsetHeight > window.innerHeight - 8) top = Math.max(8, window.innerHeight - box.offsetHeight - 8);
    box.style.top = top + 'px';
    enter(box, T.overlay_animation_ms);
    shade.addEventListener('click', closePanel);
    panel = {shade: shade, box: box, list: list, target: target, timer: null};
    if (S.option_labels !== 'stable')
      panel.timer = setTimeout(function () { fill(list, changedItems(), '2', target); }, T.options_change_ms);
    target.setAttribute('aria-expanded', 'true');
  }
  function closePanel() {
    if (!panel) return;
    var closing = panel;
    panel = null;
    clearTimeout(closing.timer);
    closing.shade.remove();
    closing.target.setAttribute('aria-expanded', 'false');
    leave(closing.box, T.overlay_animation_ms);
  }
  function choose(target, item) {
    target.querySelector('.mat-mdc-select-value').textContent = item.label;
    closePanel();
    if (target !== select) return;
    st.type = types[item.index];
    st.typeSeq = ++st.counter;
    updateAdd();
  }
  selects.forEach(function (s) {
    s.addEventListener('click', function (e) {
      // "select_trigger": only a click on the inner trigger opens the list.
      if (S.select_trigger && !(e.target.closest && e.target.closest('.mat-mdc-select-trigger'))) return;
      openPanel(s);
    });
    s.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openPanel(s); }
    });
  });
  if (S.options_open_at_start) openPanel(select);

  // ngx-dropzone: click opens the chooser, drop and change hand files over.
  function exposed(el) {
    var style = getComputedStyle(el);
    return !el.hidden && style.display !== 'none' && style.visibility !== 'hidden' &&
        parseFloat(style.opacity) > 0 && el.offsetWidth > 0 && el.offsetHeight > 0;
  }
  zone.addEventListener('click', function (e) {
    if (e.target.tagName === 'NGX-DROPZONE-REMOVE-BADGE' || e.target.tagName === 'INPUT') return;
    input.click();
  });
  zone.addEventListener('dragover', function (e) { e.preventDefault(); zone.classList.add('dz-hover'); });
  zone.addEventListener('dragleave', function () { zone.classList.remove('dz-hover'); });
  zone.addEventListener('drop', function (e) {
    e.preventDefault();
    zone.classList.remove('dz-hover');
    if (!allDisabled) handle(e.dataTransfer.files);
  });
  input.addEventListener('change', function () {
    // A disabled input takes nothing, and a strict one nothing while it is hidden.
    if (!input.disabled && (!S.dropzone_refuses_hidden || exposed(input))) handle(input.files);
    input.value = '';
  });

  function handle(files) {
    var file = files && files[0];
    if (!file || st.closing) return;
    if (S.rejection) { snack(S.rejection, 'error'); return; }
    var pdf = file.type === 'application/pdf' || /\.pdf$/i.test(file.name);
    if (!pdf || file.size > SIM.max_attachment_bytes) {
      snack('Το αρχείο «' + file.name + '» είναι μη αποδεκτό: επιτρέπονται μόνο αρχεία PDF έως 3 MB.', 'error');
      return;
    }
    st.file = file;
    st.fileSeq = ++st.counter;
    st.handovers++;
    if (S.select_gone_after_file)
      wrapper.querySelectorAll('.type-field').forEach(function (f) { closePanel(); f.remove(); });
    updateAdd();
    if (S.preview === 'never') return;
    var delay = S.preview === 'first_late' && st.handovers === 1 ? T.late_preview_ms : T.preview_delay_ms;
    setTimeout(function () { if (st.file === file && !st.closing) preview(file); }, delay);
  }
  function previewText(file) {
    if (S.preview === 'long_text') return 'Αρχείο: ' + file.name + ' (' + Math.max(1, Math.round(file.size / 1024)) + ' KB)';
    if (S.preview === 'other_case') return file.name.toUpperCase();
    return file.name;
  }
  function preview(file) {
    zone.querySelectorAll('ngx-dropzone-preview').forEach(function (p) { p.remove(); });
    zone.querySelector('.dz-label').style.display = 'none';
    var item = document.createElement('ngx-dropzone-preview');
    item.className = 'ngx-dropzone-preview';
    item.innerHTML = '<ngx-dropzone-label></ngx-dropzone-label><ngx-dropzone-remove-badge>×</ngx-dropzone-remove-badge>';
    item.firstChild.textContent = previewText(file);
    item.lastChild.addEventListener('click', function () {
      item.remove();
      st.file = null;
      zone.querySelector('.dz-label').style.display = '';
      updateAdd();
    });
    zone.appendChild(item);
  }

  wrapper.querySelector('[data-action=cancel]').addEventListener('click', function () {
    if (!st.busy) close();
  });
  function wireAdd(button) {
    button.addEventListener('click', function () {
      if (button !== addButton || button.disabled || st.busy || st.closing) return;
      st.busy = true;
      updateAdd();
      var earlier = wrapper.querySelector('.dialog-error');
      if (earlier) earlier.remove();
      var progress = wrapper.querySelector('.progress');
      progress.innerHTML = '<mat-progress-bar mode="indeterminate" role="progressbar"></mat-progress-bar>';
      var form = new FormData();
      form.append('type_label', st.type);
      form.append('file', st.file, st.file.name);
      var started = Date.now();
      // "late_notice": the dialog goes at once and the page behind it sends the file and tells
      // the outcome late_notice_ms after the answer.
      var behind = S.late_notice;
      if (behind) close();
      function finish(ok, message) {
        if (behind) {
          setTimeout(function () {
            if (ok && S.success_notice) snack(message || 'Το αρχείο προστέθηκε επιτυχώς.', 'ok');
            if (!ok) snack(message || 'Σφάλμα: η μεταφόρτωση απέτυχε.', 'error');
            if (ok) reload();
          }, T.late_notice_ms);
          return;
        }
        setTimeout(function () {
          if (st.closing) return;
          if (ok) {
            close();
            if (S.success_notice) snack(message || 'Το αρχείο προστέθηκε επιτυχώς.', 'ok');
            reload();
          } else if (S.error_in_dialog) {
            st.busy = false;
            progress.replaceChildren();
            var note = document.createElement('div');
            note.className = 'dialog-error mat-mdc-form-field-error';
            note.setAttribute('role', 'alert');
            note.textContent = message || 'Σφάλμα: η αποθήκευση απέτυχε. Δοκιμάστε ξανά.';
            wrapper.querySelector('.mat-mdc-dialog-content').appendChild(note);
            updateAdd();
          } else {
            close();
            snack(message || 'Σφάλμα: η μεταφόρτωση απέτυχε.', 'error');
          }
        }, Math.max(0, T.add_busy_ms - (Date.now() - started)));
      }
      api('/driving-school/api/candidates/' + encodeURIComponent(c.id) + '/attachments',
            {method: 'POST', body: form, credentials: 'same-origin'})
        .then(function (r) {
          return r.json().then(function (body) { finish(r.ok && !body.error, body.error || body.message); });
        })
        .catch(function () { finish(false, null); });
    });
  }
  wireAdd(addButton);
}

render();
)JS";

// The page around every view. `links` is the toolbar's navigation (the app fills it itself).
std::string shell(const std::string& title, const std::string& body, bool links,
                  const std::string& script) {
  // The nav is left empty here, and toolbar() in the app script fills it on the first render.
  // Pages without that script pass links as false and get only the brand. The std::string around
  // the conditional is needed for the concatenation: its two branches are plain literals, and
  // adding one literal to another would be adding pointers, which does not compile.
  std::string toolbar =
      "<header class=\"toolbar\"><span class=\"brand\">Υπηρεσία Σχολών Οδηγών</span>" +
      std::string(links ? "<nav class=\"toolbar-links\" id=\"toolbar-links\"></nav>" : "") +
      "</header>";
  // Only the title is escaped here. body and script go in as markup, so a caller must escape any
  // outside text it puts into them. The script is written after main and the overlay container on
  // purpose: inline scripts run while the page is being parsed, and the app looks up these
  // elements in its first lines. Placed in the head, it would get null for each of them.
  return "<!DOCTYPE html><html lang=\"el\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
         "</title><style>" + STYLE + "</style></head><body>" + toolbar + "<main id=\"app\">" +
         body + "</main><div class=\"cdk-overlay-container\" id=\"overlay\"></div>" + script +
         "</body></html>";
}

}  // namespace

// Produces the complete sign-in page from the scenario handed in, without the application script.
// taxisnet_entry decides how the way in appears: "shown" writes the link directly, "dead" writes a
// button that looks the same, and "late" adds the link by a timer. With another value the place
// for the entry stays empty and the page offers no way to go on. demo_username is used only when
// demo_hint is true.
std::string school_login(const Scenario& scenario, bool demo_hint,
                         const std::string& demo_username) {
  // The markup is kept in one variable because it is used in two ways: as HTML in the body for
  // "shown", and as a JavaScript string for "late". Both therefore end in the same link, and a
  // change to it reaches both. It is an ordinary anchor, so following it loads a new page and
  // involves no script.
  const std::string entry =
      "<a class=\"taxisnet\" href=\"/driving-school-login/taxisnet\">Σύνδεση μέσω Taxisnet</a>";
  // Two div elements stay open at the end of this text, the card and the sign-in-entry
  // placeholder, and each is closed by its own append further down. The placeholder is written for
  // every scenario, even if nothing goes inside, because the "late" script finds it by its id and
  // would fail on null without it.
  std::string body =
      "<div class=\"login-card\"><h1>Είσοδος στην υπηρεσία</h1>"
      "<p>Η είσοδος γίνεται με τους κωδικούς Taxisnet του υπευθύνου της σχολής.</p>"
      "<div id=\"sign-in-entry\">";
  // The entry modes exclude one another, so at most one of these two appends runs, and for "late"
  // neither does. The link and the "dead" button share the class taxisnet, so the stylesheet gives
  // them the same look. The button has no address and belongs to no form, which is why pressing it
  // has no effect.
  if (scenario.taxisnet_entry == "shown") body += entry;
  // "dead": the entry's handler is never wired up.
  if (scenario.taxisnet_entry == "dead")
    body += "<button type=\"button\" class=\"taxisnet\">Σύνδεση μέσω Taxisnet</button>";
  // Ends the placeholder before the hint is added. The "late" script replaces the whole content of
  // this element, so a hint placed inside it would vanish as soon as the link appeared.
  body += "</div>";
  // The user name is a value from outside this text, and shell does not escape the body, so it has
  // to be escaped here. The hint names the user but not the password, which it says is shown on
  // the next page.
  if (demo_hint)
    body += "<div class=\"demo-hint\">Επίδειξη: χρησιμοποιήστε τον δοκιμαστικό χρήστη <strong>" +
            escape(demo_username) + "</strong>· ο κωδικός εμφανίζεται στη σελίδα Taxisnet.</div>";
  // Ends the login card. It has to come after the hint so that the hint is laid out inside the
  // card and takes its width.
  body += "</div>";
  // Stays empty for every entry mode except "late". shell then appends nothing, and the page works
  // without JavaScript.
  std::string script;
  // script_json turns the markup into a JavaScript string, which is needed because the link
  // contains double quotes of its own. The delay is in milliseconds and counts from the moment the
  // browser runs the script, not from the request. With a delay of 1500 the page is first shown
  // with an empty placeholder, and the link appears about a second and a half later. The timer
  // runs once, and nothing on this page cancels it.
  if (scenario.taxisnet_entry == "late")
    script =
        "<script>setTimeout(function () { document.getElementById('sign-in-entry').innerHTML = " +
        script_json(entry) + "; }, " + std::to_string(scenario.timings.entry_delay_ms) +
        ");</script>";
  // links is false because the navigation would stay empty here: no app script runs on this page
  // to fill it. The title is passed unescaped, since shell escapes it.
  return shell("Σύνδεση - Υπηρεσία Σχολών Οδηγών", body, false, script);
}

// Returns the same page for every application route, as the script works out the view from the
// address. The script reads scenario (with its timings), user and max_attachment_bytes from
// config, so all of these must be present. Only the scenario is refreshed at later route changes.
// The user name and the size limit keep the values they had when the page was loaded, until the
// browser loads it again.
std::string school_app(const nlohmann::json& config) {
  // SIM gets a script element of its own, ahead of the app script, which reads SIM.scenario in its
  // first statement and would stop with a reference error if the order were reversed. A top-level
  // var in one classic script is global and so visible to the next. The split also keeps 'use
  // strict' as the first statement of its script. Behind the SIM assignment it would be a plain
  // string with no effect.
  std::string script =
      "<script>var SIM = " + script_json(config) + ";</script><script>" + APP_SCRIPT + "</script>";
  // The body is empty because render fills main as soon as the script runs, so without JavaScript
  // the page shows just the header. links must be true here: toolbar() writes into the
  // toolbar-links element on the first render and would fail on null without it.
  return shell("Υπηρεσία Σχολών Οδηγών", {}, true, script);
}

}  // namespace velmora::simulator::pages
