#pragma once
// The page side of the DevTools transport: what W3C WebDriver defines in terms of the DOM
// (finding, displayedness, text, the click point, focusing for keys, clear, script arguments and
// results), as JavaScript run in the page's main world. Element references live in a registry
// on the page's global object under a name private to the session; a reference names its
// document, so one used after that document has gone is a stale element reference.
//
// Every helper returns {ok: value} or {error: "<W3C error code>", message}; nothing throws
// across the wire.

namespace velmora::webdriver::devtools_scripts {

// function(key) -> the helper object, made and kept on globalThis[key] on first use.
inline constexpr const char* INSTALL = R"JS(function (key) {
  const EK = 'element-6066-11e4-a52e-4f735466cecf';
  const hex = () => Array.from(crypto.getRandomValues(new Uint8Array(8)),
                               (b) => b.toString(16).padStart(2, '0')).join('');
  const token = hex();
  const byId = new Map();
  const byNode = new WeakMap();
  let next = 0;
  class Failure { constructor(code, message) { this.code = code; this.message = message; } }
  const fail = (code, message) => { throw new Failure(code, message); };
  const isElement = (n) => n !== null && typeof n === 'object' && n.nodeType === 1 &&
                           typeof n.tagName === 'string';
  const describe = (el) => {
    if (!isElement(el)) return String(el);
    let text = '<' + el.tagName.toLowerCase();
    for (const name of ['id', 'class', 'name', 'type']) {
      const v = el.getAttribute(name);
      if (v !== null && v !== '') text += ' ' + name + '="' + v.slice(0, 60) + '"';
    }
    return text + '>';
  };
  const ref = (node) => {
    let id = byNode.get(node);
    if (id === undefined) {
      id = 'v' + token + '.' + (++next);
      byNode.set(node, id);
      byId.set(id, node);
    }
    return {[EK]: id};
  };
  const node = (id) => {
    if (typeof id !== 'string') fail('invalid argument', 'an element reference must be a string');
    const match = /^v([0-9a-f]{16})\.\d+$/.exec(id);
    if (!match) fail('no such element', 'no element is known by the reference ' + id);
    if (match[1] !== token) {
      fail('stale element reference',
           'the element ' + id + ' belongs to a document that is no longer shown');
    }
    const n = byId.get(id);
    if (n === undefined) fail('no such element', 'no element is known by the reference ' + id);
    if (!n.isConnected) {
      fail('stale element reference', 'the element ' + id + ' is no longer attached to the page');
    }
    return n;
  };
  const composedParent = (n) => n.parentNode || n.host || null;
  const inside = (outer, n) => {
    for (; n; n = composedParent(n)) if (n === outer) return true;
    return false;
  };
  const style = (el) => getComputedStyle(el);

  const positiveSize = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return true;
    if (el.tagName.toUpperCase() === 'PATH' && (r.width > 0 || r.height > 0)) {
      return Number(style(el).strokeWidth.replace('px', '')) > 0;
    }
    const s = style(el);
    if (s.overflow === 'hidden') return false;
    for (const child of el.childNodes) {
      if (child.nodeType === 3 && /\S/.test(child.nodeValue)) return true;
      if (isElement(child) && positiveSize(child)) return true;
    }
    return false;
  };
  // Hidden by the overflow of an ancestor that clips it, or placed above or left of the page.
  const clippedAway = (el) => {
    const r = el.getBoundingClientRect();
    if (r.right + scrollX <= 0 || r.bottom + scrollY <= 0) return true;
    const fixed = style(el).position === 'fixed';
    for (let a = composedParent(el); a && isElement(a); a = composedParent(a)) {
      if (a === document.documentElement || a === document.body) break;
      const s = style(a);
      if (fixed && s.transform === 'none' && s.position !== 'fixed') continue;
      const clipsX = s.overflowX === 'hidden' || s.overflowX === 'clip';
      const clipsY = s.overflowY === 'hidden' || s.overflowY === 'clip';
      if (!clipsX && !clipsY) continue;
      const b = a.getBoundingClientRect();
      if (clipsX && (r.right <= b.left || r.left >= b.right)) return true;
      if (clipsY && (r.bottom <= b.top || r.top >= b.bottom)) return true;
    }
    return false;
  };
  const displayed = (el) => {
    if (!el.isConnected) return false;
    const tag = el.tagName.toUpperCase();
    if (tag === 'OPTION' || tag === 'OPTGROUP') {
      const select = el.closest('select, datalist');
      return select !== null && select.tagName.toUpperCase() === 'SELECT' && displayed(select);
    }
    if (tag === 'INPUT' && String(el.type).toLowerCase() === 'hidden') return false;
    if (tag === 'NOSCRIPT') return false;
    if (tag === 'BODY' || tag === 'HTML') return true;
    if (!el.checkVisibility({opacityProperty: true, visibilityProperty: true})) return false;
    if (!positiveSize(el)) return false;
    return !clippedAway(el);
  };
  const text = (el) => {
    if (!displayed(el)) return '';
    const raw = el.innerText === undefined ? el.textContent : el.innerText;
    return String(raw).replace(/\u00a0/g, ' ').split('\n')
               .map((line) => line.replace(/[ \t\r]+$/, '').replace(/^[ \t\r]+/, ''))
               .join('\n').replace(/^\n+|\n+$/g, '');
  };
  const BOOLEAN_ATTRIBUTES = new Set(['allowfullscreen', 'async', 'autofocus', 'autoplay',
    'checked', 'compact', 'complete', 'controls', 'declare', 'default', 'defaultchecked',
    'defaultselected', 'defer', 'disabled', 'ended', 'formnovalidate', 'hidden', 'indeterminate',
    'iscontenteditable', 'ismap', 'itemscope', 'loop', 'multiple', 'muted', 'nohref', 'nomodule',
    'noresize', 'noshade', 'novalidate', 'nowrap', 'open', 'paused', 'playsinline', 'pubdate',
    'readonly', 'required', 'reversed', 'scoped', 'seamless', 'seeking', 'selected', 'truespeed',
    'willvalidate']);
  const attribute = (el, name) => {
    if (BOOLEAN_ATTRIBUTES.has(String(name).toLowerCase())) {
      return el.hasAttribute(name) ? 'true' : null;
    }
    return el.getAttribute(name);
  };
  const serialize = (value, seen) => {
    if (value === undefined || value === null) return null;
    switch (typeof value) {
      case 'number': return Number.isFinite(value) ? value : null;
      case 'string': case 'boolean': return value;
      case 'bigint': return Number(value);
      case 'function': case 'symbol': return null;
    }
    if (isElement(value)) return ref(value);
    if (typeof value.nodeType === 'number') return null;
    if (value === window) return {};
    if (seen.has(value)) fail('javascript error', 'cyclic object value');
    seen.add(value);
    let out;
    const listLike = Array.isArray(value) || value instanceof NodeList ||
                     value instanceof HTMLCollection;
    if (listLike) {
      out = Array.from(value, (item) => serialize(item, seen));
    } else if (typeof value.toJSON === 'function') {
      out = serialize(value.toJSON(), seen);
    } else {
      out = {};
      for (const k of Object.keys(value)) out[k] = serialize(value[k], seen);
    }
    seen.delete(value);
    return out;
  };
  const deserialize = (value) => {
    if (Array.isArray(value)) return value.map(deserialize);
    if (value !== null && typeof value === 'object') {
      if (Object.prototype.hasOwnProperty.call(value, EK)) return node(value[EK]);
      const out = {};
      for (const k of Object.keys(value)) out[k] = deserialize(value[k]);
      return out;
    }
    return value;
  };
  const find = (rootId, using, selector) => {
    const root = rootId === null || rootId === undefined ? document : node(rootId);
    if (using === 'css selector') {
      try {
        return Array.from(root.querySelectorAll(selector), ref);
      } catch (e) {
        fail('invalid selector', 'invalid CSS selector "' + selector + '": ' + e.message);
      }
    }
    if (using === 'xpath') {
      let result;
      try {
        result = document.evaluate(selector, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE,
                                   null);
      } catch (e) {
        fail('invalid selector', 'invalid XPath "' + selector + '": ' + e.message);
      }
      const out = [];
      for (let i = 0; i < result.snapshotLength; ++i) {
        const n = result.snapshotItem(i);
        if (!isElement(n)) {
          fail('invalid selector', 'the XPath "' + selector + '" selects something that is not ' +
                                   'an element');
        }
        out.push(ref(n));
      }
      return out;
    }
    fail('invalid argument', 'unknown locator strategy "' + using + '"');
  };
  const inView = (r) => {
    const left = Math.max(0, r.left), right = Math.min(innerWidth, r.right);
    const top = Math.max(0, r.top), bottom = Math.min(innerHeight, r.bottom);
    if (right <= left || bottom <= top) return null;
    return {x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2)};
  };
  const hitAt = (x, y) => {
    let hit = document.elementFromPoint(x, y);
    while (hit && hit.shadowRoot) {
      const inner = hit.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  };
  const selectOption = (el) => {
    const select = el.closest('select');
    if (select === null || select.disabled || el.disabled) return;
    select.focus();
    if (select.multiple) el.selected = !el.selected;
    else if (!el.selected) el.selected = true;
    else return;
    select.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
    select.dispatchEvent(new Event('change', {bubbles: true}));
  };
  // The point Element Click sends the mouse to, or the reason there is none.
  const clickPoint = (el) => {
    const tag = el.tagName.toUpperCase();
    if (tag === 'INPUT' && String(el.type).toLowerCase() === 'file') {
      fail('invalid argument', 'a file input is given its files by send keys, not clicked');
    }
    if (tag === 'OPTION') {
      const select = el.closest('select');
      if (select === null || !displayed(select)) {
        fail('element not interactable', describe(el) + ' is not visible');
      }
      selectOption(el);
      return {done: true};
    }
    let box = el.getClientRects()[0];
    let point = box ? inView(box) : null;
    if (!point) {
      el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
      box = el.getClientRects()[0];
      point = box ? inView(box) : null;
    }
    if (!point || !displayed(el)) {
      fail('element not interactable', describe(el) + ' has no point in view to click');
    }
    const hit = hitAt(point.x, point.y);
    if (!hit) fail('element not interactable', describe(el) + ' has no point in view to click');
    if (!inside(el, hit)) {
      fail('element click intercepted',
           'Element ' + describe(el) + ' is not clickable at point (' + point.x + ', ' + point.y +
           '). Other element would receive the click: ' + describe(hit));
    }
    return point;
  };
  const activeElement = () => {
    let a = document.activeElement;
    while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
    return a;
  };
  const TEXT_INPUTS = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', '']);
  const textControl = (el) => {
    const tag = el.tagName.toUpperCase();
    return tag === 'TEXTAREA' ||
           (tag === 'INPUT' && TEXT_INPUTS.has(String(el.getAttribute('type') || '').toLowerCase()));
  };
  // Focus for typing, the caret at the end when the element was not focused already.
  const focusForKeys = (el) => {
    const tag = el.tagName.toUpperCase();
    if (tag === 'INPUT' && String(el.type).toLowerCase() === 'file') {
      return {file: true, multiple: !!el.multiple};
    }
    if (!displayed(el)) fail('element not interactable', describe(el) + ' is not visible');
    if (activeElement() !== el) {
      el.focus();
      if (textControl(el)) {
        try {
          const end = el.value.length;
          el.setSelectionRange(end, end);
        } catch (e) {
          // types without a selection (number, email) keep the browser's caret
        }
      } else if (el.isContentEditable) {
        const range = document.createRange();
        range.selectNodeContents(el);
        range.collapse(false);
        const selection = getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
      }
    }
    if (activeElement() !== el && !el.contains(activeElement())) {
      fail('element not interactable', describe(el) + ' cannot take the keyboard focus');
    }
    return {file: false};
  };
  const clear = (el) => {
    const tag = el.tagName.toUpperCase();
    if (tag === 'INPUT' && String(el.type).toLowerCase() === 'file') {
      el.value = '';
      el.dispatchEvent(new Event('change', {bubbles: true}));
      return null;
    }
    const editable = el.isContentEditable || tag === 'TEXTAREA' || (tag === 'INPUT' &&
        !['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'hidden', 'range', 'color']
             .includes(String(el.type).toLowerCase()));
    if (!editable) fail('invalid element state', describe(el) + ' is not editable');
    if (!el.isContentEditable && (el.disabled || el.readOnly)) {
      fail('invalid element state', describe(el) + ' is disabled or read-only');
    }
    if (!displayed(el)) fail('element not interactable', describe(el) + ' is not visible');
    el.focus();
    if (el.isContentEditable) {
      el.innerHTML = '';
    } else {
      el.value = '';
    }
    el.dispatchEvent(new Event('change', {bubbles: true}));
    el.blur();
    return null;
  };
  const property = (el, name) => serialize(el[name], new Set());
  const enabled = (el) => {
    try {
      return !el.matches(':disabled');
    } catch (e) {
      return true;
    }
  };
  const selected = (el) => {
    const tag = el.tagName.toUpperCase();
    if (tag === 'OPTION') return !!el.selected;
    if (tag === 'INPUT' && ['checkbox', 'radio'].includes(String(el.type).toLowerCase())) {
      return !!el.checked;
    }
    return false;
  };
  const failure = (e) => {
    if (e instanceof Failure) return {error: e.code, message: e.message};
    const message = e instanceof Error ? e.message : String(e);
    return {error: 'javascript error', message: message};
  };
  const ops = {
    find: (root, using, selector) => find(root, using, selector),
    attribute: (id, name) => attribute(node(id), name),
    property: (id, name) => property(node(id), name),
    text: (id) => text(node(id)),
    displayed: (id) => displayed(node(id)),
    enabled: (id) => enabled(node(id)),
    selected: (id) => selected(node(id)),
    clickPoint: (id) => clickPoint(node(id)),
    focusForKeys: (id) => focusForKeys(node(id)),
    clear: (id) => clear(node(id)),
  };
  const helper = {
    call(op, a, b, c) {
      try {
        if (!Object.prototype.hasOwnProperty.call(ops, op)) fail('unknown command', op);
        return {ok: ops[op](a, b, c)};
      } catch (e) {
        return failure(e);
      }
    },
    node,
    args(raw) { return deserialize(raw); },
    // Runs a script's body; a promise it gives back is awaited, as Execute Script does.
    run(body) {
      const ok = (v) => {
        try {
          return {ok: serialize(v, new Set())};
        } catch (e) {
          return failure(e);
        }
      };
      try {
        const v = body();
        if (v !== null && typeof v === 'object' && typeof v.then === 'function') {
          return Promise.resolve(v).then(ok, failure);
        }
        return ok(v);
      } catch (e) {
        return failure(e);
      }
    },
    failure,
  };
  Object.defineProperty(globalThis, key, {value: helper, configurable: true});
  return helper;
})JS";

}  // namespace velmora::webdriver::devtools_scripts
