// Pages of the simulated driving-school service: a small single-page application in plain JS whose
// custom elements (mat-select, mat-option, mat-dialog-container, ngx-dropzone, simple-snack-bar …)
// behave like the Angular Material and ngx-dropzone components of the real service.

#include <string>

#include "simulator/pages.h"

namespace velmora::simulator::pages {
namespace {

constexpr const char* STYLE = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", Roboto, Arial, sans-serif; background: #fafafa; color: rgba(0,0,0,.87); font-size: 14px; }
.toolbar { display: flex; align-items: center; gap: 20px; background: #1565c0; color: #fff; padding: 0 20px; height: 56px; }
.toolbar .brand { font-size: 18px; font-weight: 500; }
.toolbar a { color: #fff; text-decoration: none; }
.toolbar .spacer { flex: 1; }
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
mat-option { display: block; padding: 12px 16px; cursor: pointer; font-size: 15px; }
mat-option:hover, mat-option[aria-selected=true] { background: rgba(0,0,0,.06); }
ngx-dropzone { display: flex; flex-wrap: wrap; align-items: center; justify-content: center; min-height: 140px; margin-top: 16px;
               border: 2px dashed #717386; border-radius: 5px; background: #fff; cursor: pointer; position: relative; padding: 10px; }
ngx-dropzone.dz-hover { background: #e3f2fd; }
ngx-dropzone input[type=file] { width: .1px; height: .1px; opacity: 0; overflow: hidden; position: absolute; z-index: -1; }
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
.login-card a.taxisnet { display: inline-block; background: #1565c0; color: #fff; text-decoration: none; padding: 10px 18px; border-radius: 4px; }
)CSS";

constexpr const char* APP_SCRIPT = R"JS(
'use strict';
var S = SIM.scenario, T = S.timings;
var app = document.getElementById('app');
var overlay = document.getElementById('overlay');
var sequence = 0;

function html(text) {
  return String(text).replace(/[&<>"']/g, function (c) {
    return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
  });
}
function spinner() {
  var s = document.createElement('mat-spinner');
  s.className = 'mat-mdc-progress-spinner';
  s.setAttribute('role', 'progressbar');
  s.setAttribute('mode', 'indeterminate');
  return s;
}
function snack(text, kind) {
  document.querySelectorAll('.snack-pane').forEach(function (p) { p.remove(); });
  var pane = document.createElement('div');
  pane.className = 'cdk-overlay-pane snack-pane';
  pane.innerHTML = '<mat-snack-bar-container class="mat-mdc-snack-bar-container ' +
      (kind === 'error' ? 'snack-error' : 'snack-ok') + '"><div class="mdc-snackbar__surface">' +
      '<simple-snack-bar class="mat-mdc-simple-snack-bar"><div class="mat-mdc-snack-bar-label mdc-snackbar__label">' +
      '</div></simple-snack-bar></div></mat-snack-bar-container>';
  pane.querySelector('.mat-mdc-snack-bar-label').textContent = text;
  overlay.appendChild(pane);
  setTimeout(function () { pane.remove(); }, T.snack_bar_ms);
}

// --- start page ---
function home() {
  app.innerHTML = '<h1>Σχολή Οδηγών · Αρχική</h1><div class="cards">' +
      '<div class="card"><h2>Άδειες οδήγησης</h2><p>Υποψήφιοι οδηγοί, δικαιολογητικά και εξετάσεις.</p>' +
      '<button class="mat-mdc-raised-button" data-cy="driving-licenses-btn">Υποψήφιοι οδηγοί</button></div>' +
      '<div class="card"><h2>Εκπαιδευτές</h2><p>Στοιχεία των εκπαιδευτών της σχολής.</p>' +
      '<button class="mat-mdc-raised-button" disabled>Εκπαιδευτές</button></div></div>';
  var button = app.querySelector('[data-cy=driving-licenses-btn]');
  if (S.candidates_action === 'hidden_button') button.style.display = 'none';
  button.addEventListener('click', function () {
    if (S.candidates_action === 'unresponsive') return;  // a handler that never gets wired up
    location.href = '/driving-school/candidates';
  });
}

// --- candidate list ---
function candidates() {
  app.innerHTML = '<h1>Διαχείριση Υποψήφιων Οδηγών</h1><div id="list-root"></div>';
  var root = document.getElementById('list-root');
  if (S.slow_list) {
    root.appendChild(spinner());
    setTimeout(renderList, T.slow_list_ms);
  } else {
    renderList();
  }

  function renderList() {
    root.innerHTML = '<div class="search-row"><mat-form-field class="mat-mdc-form-field">' +
        '<label for="textSearch">Αναζήτηση (επώνυμο ή Α.Φ.Μ.)</label>' +
        '<input matinput class="mat-mdc-input-element" id="textSearch" name="textSearch" autocomplete="off" ' +
        'placeholder="π.χ. Παπαδόπουλος"></mat-form-field><div id="busy"></div></div><div id="results"></div>';
    var input = root.querySelector('input[name=textSearch]');
    var busy = document.getElementById('busy');
    var results = document.getElementById('results');
    var names = new URLSearchParams(location.search).getAll('name');
    var initial = names.length ? names[names.length - 1] : '';
    var lastQuery = null, timer = null;
    input.value = initial;
    if (S.search_ignores_keys) input.addEventListener('keydown', function (e) { e.preventDefault(); });
    function schedule() {
      clearTimeout(timer);
      timer = setTimeout(function () { search(input.value.trim(), true); }, T.search_debounce_ms);
    }
    input.addEventListener('input', schedule);
    input.addEventListener('keyup', schedule);
    search(initial.trim(), false);

    function search(query, typed) {
      if (typed && query === lastQuery) return;
      lastQuery = query;
      if (typed && S.filter_in_address) {
        var params = new URLSearchParams(location.search);
        if (query) params.set('name', query); else params.delete('name');
        var qs = params.toString();
        history.replaceState(null, '', location.pathname + (qs ? '?' + qs : ''));
      }
      var mine = ++sequence;
      busy.replaceChildren(spinner());
      results.replaceChildren();
      var started = Date.now();
      fetch('/driving-school/api/candidates?name=' + encodeURIComponent(query), {credentials: 'same-origin'})
        .then(function (r) { return r.json(); })
        .then(function (list) {
          setTimeout(function () {
            if (mine !== sequence) return;
            busy.replaceChildren();
            show(list);
          }, Math.max(0, T.search_busy_ms - (Date.now() - started)));
        })
        .catch(function () {
          busy.replaceChildren();
          results.textContent = 'Η λίστα δεν φορτώθηκε. Δοκιμάστε ξανά.';
        });
    }

    function show(list) {
      if (!list.length) {
        results.innerHTML = '<p class="no-results">Δεν βρέθηκαν αποτελέσματα.</p>';
        return;
      }
      var out;
      if (S.result_layout === 'table') {
        out = '<table class="mat-mdc-table" role="table"><thead><tr class="mat-mdc-header-row"><th>Επώνυμο</th>' +
            '<th>Όνομα</th><th>Πατρώνυμο</th><th>Α.Φ.Μ.</th><th>Κατηγορία</th><th></th></tr></thead><tbody>';
        list.forEach(function (c) {
          var href = '/driving-school/candidates/' + encodeURIComponent(c.id) + '/view';
          out += '<tr class="mat-mdc-row"><td class="mat-mdc-cell"><a class="font-weight-bold" href="' + href + '">' +
              html(c.surname) + '</a></td><td class="mat-mdc-cell">' + html(c.first_name) + '</td><td class="mat-mdc-cell">' +
              html(c.father_name) + '</td><td class="mat-mdc-cell">' + html(c.tax_id) + '</td><td class="mat-mdc-cell">' +
              html(c.license_category) + '</td><td class="mat-mdc-cell">' +
              (S.duplicate_links ? '<a class="font-weight-bold" href="' + href + '">Προβολή</a>' : '') + '</td></tr>';
        });
        out += '</tbody></table>';
      } else {
        out = '<div class="cards-list">';
        list.forEach(function (c) {
          var href = '/driving-school/candidates/' + encodeURIComponent(c.id) + '/view';
          var link = S.result_layout === 'cards_empty'
              ? '<a class="font-weight-bold icon-link" href="' + href + '" aria-label="Προβολή"></a>'
              : '<a class="font-weight-bold" href="' + href + '">' + html(c.surname + ' ' + c.first_name) + '</a>';
          out += '<div class="result-card">' + link + ' <span>Α.Φ.Μ. ' + html(c.tax_id) + '</span>' +
              (S.duplicate_links ? ' <a class="font-weight-bold" href="' + href + '">Προβολή</a>' : '') + '</div>';
        });
        out += '</div>';
      }
      results.innerHTML = out;
    }
  }
}

// --- candidate record and the attachment dialog ---
function record() {
  app.innerHTML = '<p><a href="/driving-school/candidates">← Επιστροφή στη λίστα</a></p><div id="record"></div>';
  var holder = document.getElementById('record');
  holder.appendChild(spinner());
  load();

  function load() {
    fetch('/driving-school/api/candidates/' + encodeURIComponent(SIM.candidate_id), {credentials: 'same-origin'})
      .then(function (r) { return r.json().then(function (body) { return {ok: r.ok, body: body}; }); })
      .then(function (res) {
        if (!res.ok) { holder.innerHTML = '<p>' + html(res.body.message) + '</p>'; return; }
        render(res.body);
      });
  }

  function render(c) {
    var rows = c.attachments.map(function (a) {
      return '<tr class="mat-mdc-row"><td>' + html(a.type_label) + '</td><td>' + html(a.file_name) + '</td><td>' +
          a.size + '</td><td>' + html(a.added_at) + '</td></tr>';
    }).join('');
    holder.innerHTML = '<h1>Υποψήφιος οδηγός: ' + html(c.surname + ' ' + c.first_name) + '</h1>' +
        '<dl class="details"><dt>Επώνυμο</dt><dd>' + html(c.surname) + '</dd><dt>Όνομα</dt><dd>' + html(c.first_name) +
        '</dd><dt>Πατρώνυμο</dt><dd>' + html(c.father_name) + '</dd><dt>Α.Φ.Μ.</dt><dd>' + html(c.tax_id) +
        '</dd><dt>Κατηγορία</dt><dd>' + html(c.license_category) + '</dd></dl>' +
        decoys() +
        '<h2>Επισυναπτόμενα αρχεία</h2><p><button class="mat-mdc-raised-button" id="upload-btn">Μεταφόρτωση</button></p>' +
        (rows ? '<table class="mat-mdc-table attachments"><thead><tr><th>Είδος</th><th>Αρχείο</th><th>Μέγεθος</th>' +
                '<th>Ημερομηνία</th></tr></thead><tbody>' + rows + '</tbody></table>'
              : '<p class="no-results">Δεν υπάρχουν επισυναπτόμενα αρχεία.</p>');
    document.getElementById('upload-btn').addEventListener('click', function () { openDialog(c); });
  }

  // Buttons of other sections that carry the same labels and open nothing here.
  function decoys() {
    if (S.upload_buttons === 'both_labels')
      return '<h2>Δικαιολογητικά εξέτασης</h2><p><button class="mat-mdc-raised-button decoy">Προσθήκη αρχείου</button></p>';
    if (S.upload_buttons === 'two_uploads')
      return '<h2>Φωτογραφία υποψηφίου</h2><p><button class="mat-mdc-raised-button decoy">Μεταφόρτωση</button></p>';
    return '';
  }

  function openDialog(c) {
    var types = c.attachment_types;
    var st = {type: null, file: null, typeSeq: 0, fileSeq: 0, busy: false, counter: 0};
    var suffix = Math.random().toString(36).slice(2, 10);
    var inputId = (S.dropzone_input === 'unprefixed' ? 'file-' : 'attachment-') + suffix;
    var disabledInput = S.dropzone_input === 'extra_disabled'
        ? '<input type="file" id="attachment-old-' + suffix + '" accept="application/pdf,.pdf" disabled>' : '';
    var backdrop = document.createElement('div');
    backdrop.className = 'cdk-overlay-backdrop cdk-overlay-dark-backdrop cdk-overlay-backdrop-showing';
    var wrapper = document.createElement('div');
    wrapper.className = 'cdk-global-overlay-wrapper';
    wrapper.innerHTML = '<div class="cdk-overlay-pane mat-mdc-dialog-panel">' +
        '<mat-dialog-container class="mat-mdc-dialog-container mdc-dialog" role="dialog" aria-modal="true" tabindex="-1">' +
        '<gdme-upload-attachment-modal>' +
        '<h2 class="mat-mdc-dialog-title">Προσθήκη Επισυναπτόμενου Αρχείου</h2>' +
        '<div class="mat-mdc-dialog-content">' +
        '<mat-form-field class="mat-mdc-form-field" style="display:block"><label>Είδος επισυναπτόμενου αρχείου</label>' +
        '<mat-select name="selectAttachmentType" class="mat-mdc-select" role="combobox" tabindex="0" ' +
        'aria-haspopup="listbox" aria-expanded="false"><span class="mat-mdc-select-value">' +
        '<span class="placeholder">Επιλέξτε είδος</span></span></mat-select></mat-form-field>' +
        '<gdme-attachment-uploader><ngx-dropzone class="ngx-dropzone" role="button" tabindex="0">' +
        '<ngx-dropzone-label class="dz-label">Αναζητήστε το αρχείο ή σύρετέ το εδώ (PDF έως 3 MB)</ngx-dropzone-label>' +
        disabledInput + '<input type="file" id="' + inputId + '" accept="application/pdf,.pdf">' +
        '</ngx-dropzone></gdme-attachment-uploader><div class="progress"></div></div>' +
        '<div class="mat-mdc-dialog-actions"><button class="mat-mdc-button" type="button" data-action="cancel">Ακύρωση</button>' +
        '<button class="mat-mdc-raised-button" type="button" data-action="add" disabled>Προσθήκη αρχείου</button></div>' +
        '</gdme-upload-attachment-modal></mat-dialog-container></div>';
    overlay.appendChild(backdrop);
    overlay.appendChild(wrapper);

    var select = wrapper.querySelector('mat-select');
    var zone = wrapper.querySelector('ngx-dropzone');
    var input = wrapper.querySelector('[id="' + inputId + '"]');
    var addButton = wrapper.querySelector('[data-action=add]');
    var panel = null;

    function close() {
      closePanel();
      backdrop.remove();
      wrapper.remove();
      document.removeEventListener('keydown', onKey);
    }
    function onKey(e) { if (e.key === 'Escape') { if (panel) closePanel(); else if (!st.busy) close(); } }
    document.addEventListener('keydown', onKey);

    function updateAdd() {
      var ready = !st.busy && st.type !== null && st.file !== null &&
          (!S.add_stays_disabled || st.typeSeq > st.fileSeq);
      addButton.disabled = !ready;
    }

    // mat-select: the options live in an overlay pane of their own, outside the dialog.
    function openPanel() {
      if (panel) return;
      var rect = select.getBoundingClientRect();
      var shade = document.createElement('div');
      shade.className = 'cdk-overlay-backdrop cdk-overlay-transparent-backdrop';
      var pane = document.createElement('div');
      pane.className = 'cdk-overlay-pane select-pane';
      var list = document.createElement('div');
      list.className = 'mat-mdc-select-panel';
      list.setAttribute('role', 'listbox');
      types.forEach(function (label, index) {
        var option = document.createElement('mat-option');
        option.className = 'mat-mdc-option mdc-list-item';
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', String(st.type === label));
        option.innerHTML = '<span class="mdc-list-item__primary-text"></span>';
        option.firstChild.textContent = label;
        option.addEventListener('click', function () { choose(index); });
        list.appendChild(option);
      });
      pane.appendChild(list);
      pane.style.left = rect.left + 'px';
      pane.style.minWidth = rect.width + 'px';
      overlay.appendChild(shade);
      overlay.appendChild(pane);
      var top = rect.bottom;
      if (top + pane.offsetHeight > window.innerHeight - 8) top = Math.max(8, window.innerHeight - pane.offsetHeight - 8);
      pane.style.top = top + 'px';
      shade.addEventListener('click', closePanel);
      panel = {shade: shade, pane: pane};
      select.setAttribute('aria-expanded', 'true');
    }
    function closePanel() {
      if (!panel) return;
      panel.shade.remove();
      panel.pane.remove();
      panel = null;
      select.setAttribute('aria-expanded', 'false');
    }
    function choose(index) {
      st.type = types[index];
      st.typeSeq = ++st.counter;
      select.querySelector('.mat-mdc-select-value').textContent = st.type;
      closePanel();
      updateAdd();
    }
    select.addEventListener('click', openPanel);
    select.addEventListener('keydown', function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openPanel(); } });

    // ngx-dropzone: click opens the chooser, drop and change hand files over.
    zone.addEventListener('click', function (e) {
      if (e.target.tagName === 'NGX-DROPZONE-REMOVE-BADGE' || e.target === input) return;
      input.click();
    });
    zone.addEventListener('dragover', function (e) { e.preventDefault(); zone.classList.add('dz-hover'); });
    zone.addEventListener('dragleave', function () { zone.classList.remove('dz-hover'); });
    zone.addEventListener('drop', function (e) {
      e.preventDefault();
      zone.classList.remove('dz-hover');
      handle(e.dataTransfer.files);
    });
    input.addEventListener('change', function () {
      handle(input.files);
      input.value = '';
    });

    function handle(files) {
      var file = files && files[0];
      if (!file) return;
      if (S.rejection) { snack(S.rejection, 'error'); return; }
      var pdf = file.type === 'application/pdf' || /\.pdf$/i.test(file.name);
      if (!pdf || file.size > SIM.max_attachment_bytes) {
        snack('Το αρχείο «' + file.name + '» είναι μη αποδεκτό: επιτρέπονται μόνο αρχεία PDF έως 3 MB.', 'error');
        return;
      }
      st.file = file;
      st.fileSeq = ++st.counter;
      updateAdd();
      setTimeout(function () { if (st.file === file) preview(file); }, T.preview_delay_ms);
    }
    function preview(file) {
      zone.querySelectorAll('ngx-dropzone-preview').forEach(function (p) { p.remove(); });
      zone.querySelector('.dz-label').style.display = 'none';
      var item = document.createElement('ngx-dropzone-preview');
      item.className = 'ngx-dropzone-preview';
      item.innerHTML = '<ngx-dropzone-label></ngx-dropzone-label><ngx-dropzone-remove-badge>×</ngx-dropzone-remove-badge>';
      item.firstChild.textContent = file.name;
      item.lastChild.addEventListener('click', function () {
        item.remove();
        st.file = null;
        zone.querySelector('.dz-label').style.display = '';
        updateAdd();
      });
      zone.appendChild(item);
    }

    wrapper.querySelector('[data-action=cancel]').addEventListener('click', function () { if (!st.busy) close(); });
    addButton.addEventListener('click', function () {
      if (addButton.disabled) return;
      st.busy = true;
      updateAdd();
      wrapper.querySelector('.progress').innerHTML = '<mat-progress-bar mode="indeterminate" role="progressbar"></mat-progress-bar>';
      var form = new FormData();
      form.append('type_label', st.type);
      form.append('file', st.file, st.file.name);
      var started = Date.now();
      function finish(ok, message) {
        setTimeout(function () {
          close();
          if (ok) { snack(message || 'Το αρχείο προστέθηκε επιτυχώς.', 'ok'); load(); }
          else snack(message || 'Σφάλμα: η μεταφόρτωση απέτυχε.', 'error');
        }, Math.max(0, T.add_busy_ms - (Date.now() - started)));
      }
      fetch('/driving-school/api/candidates/' + encodeURIComponent(c.id) + '/attachments',
            {method: 'POST', body: form, credentials: 'same-origin'})
        .then(function (r) { return r.json().then(function (body) { finish(r.ok, body.message); }); })
        .catch(function () { finish(false, null); });
    });
  }
}

if (SIM.page === 'home') home();
else if (SIM.page === 'candidates') candidates();
else record();
)JS";

std::string shell(const std::string& title, const std::string& body, const std::string& user,
                  const std::string& script) {
  std::string toolbar =
      "<header class=\"toolbar\"><span class=\"brand\">Υπηρεσία Σχολών Οδηγών</span>";
  if (!user.empty()) {
    toolbar +=
        "<a href=\"/driving-school\">Αρχική</a><a href=\"/driving-school/candidates\">Διαχείριση "
        "Υποψήφιων "
        "Οδηγών</a><span class=\"spacer\"></span><span class=\"user\">" +
        escape(user) + "</span><a href=\"/driving-school/logout\">Αποσύνδεση</a>";
  }
  toolbar += "</header>";
  return "<!DOCTYPE html><html lang=\"el\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
         "</title><style>" + STYLE + "</style></head><body>" + toolbar + "<main id=\"app\">" +
         body + "</main><div class=\"cdk-overlay-container\" id=\"overlay\"></div>" + script +
         "</body></html>";
}

}  // namespace

std::string school_login(bool demo_hint, const std::string& demo_username) {
  std::string body =
      "<div class=\"login-card\"><h1>Είσοδος στην υπηρεσία</h1>"
      "<p>Η είσοδος γίνεται με τους κωδικούς Taxisnet του υπευθύνου της σχολής.</p>"
      "<a class=\"taxisnet\" href=\"/driving-school-login/taxisnet\">Σύνδεση μέσω Taxisnet</a>";
  if (demo_hint)
    body += "<div class=\"demo-hint\">Επίδειξη: χρησιμοποιήστε τον δοκιμαστικό χρήστη <strong>" +
            escape(demo_username) + "</strong>· ο κωδικός εμφανίζεται στη σελίδα Taxisnet.</div>";
  body += "</div>";
  return shell("Σύνδεση - Υπηρεσία Σχολών Οδηγών", body, {}, {});
}

std::string school_app(const nlohmann::json& config) {
  std::string script =
      "<script>var SIM = " + script_json(config) + ";</script><script>" + APP_SCRIPT + "</script>";
  return shell("Υπηρεσία Σχολών Οδηγών", {}, config.value("user", std::string()), script);
}

}  // namespace velmora::simulator::pages
