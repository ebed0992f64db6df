// Checks the page set against the client: every page the creators load is
// there with the entry function its creator binds, its scripts parse, every
// operation it calls is one its window's manager answers, every client call
// it answers is one the client makes, it defines the dispatcher its manager
// calls through, and every label it shows exists in every language. The
// other way round: every operation its window answers is called by the page
// (behind a user action) and every call its window's client makes is
// answered, or stands in allow_list.json with the reason no user reaches it.
//
// A window on the page-window base is checked against its page table, which
// the program page_tables prints (the second argument): each operation the
// page calls with its argument count and the kinds the page's expressions
// show, each client call it answers, and each key its handler reads from a
// call's payload. Every window with a page is on the base, so a page
// without a table is a fault.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { execFileSync } = require('child_process');

const root = path.resolve(process.argv[2] || path.join(__dirname, '..', '..'));
const html = path.join(root, 'html');
if (!process.argv[3]) {
  console.error('usage: check_pages.js <source folder> <page_tables program>');
  process.exit(2);
}
const TABLES = JSON.parse(execFileSync(process.argv[3], { encoding: 'utf8' })).tables;

// The update-information page is written by the updater from this
// template; the page set holds no "jy_version.html" of its own (its window
// is made only when that file is there, and deletes it once shown).
const TEMPLATE_OF = { 'jy_version_template.html': 'jy_version.html' };

const ALLOWED = JSON.parse(fs.readFileSync(path.join(__dirname, 'allow_list.json'), 'utf8'));
// Rows named "<prefix> <op>" are called as the prefix with the operation
// first; a page may name the operation through a helper of its own.
const PREFIX_HELPERS = { 'jy_index.html': { oatree: 'tree' } };

const failures = [];
const fail = (page, text) => failures.push(`${page}: ${text}`);
const read = (p) => fs.readFileSync(path.join(root, p), 'utf8');

// Every argument of every call `name(` in a script, as texts.
function callArguments(src, name) {
  const out = [];
  const re = new RegExp('(^|[^\\w.$])' + name.replace(/\./g, '\\.') + '\\(', 'g');
  let m;
  while ((m = re.exec(src)) !== null) {
    const args = [];
    let i = m.index + m[0].length, depth = 0, quote = null, start = i;
    for (; i < src.length; i++) {
      const c = src[i];
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
        continue;
      }
      if (c === '\'' || c === '"' || c === '`') quote = c;
      else if (c === '(' || c === '[' || c === '{') depth++;
      else if (c === ')' || c === ']' || c === '}') {
        if (depth === 0) break;
        depth--;
      } else if (c === ',' && depth === 0) {
        args.push(src.slice(start, i).trim());
        start = i + 1;
      }
    }
    const last = src.slice(start, i).trim();
    if (last || args.length) args.push(last);
    out.push(args);
  }
  return out;
}
// The text of the first argument of every call `name(` in a script.
function firstArguments(src, name) {
  return callArguments(src, name).map((args) => (args.length ? args[0] : ''));
}
function literalsOf(expr) {
  const names = [];
  const re = /'([^'\\]*)'|"([^"\\]*)"/g;
  let m;
  while ((m = re.exec(expr)) !== null) names.push(m[1] !== undefined ? m[1] : m[2]);
  return names;
}

// The page each creator loads and the entry function it binds.
function creators() {
  const map = {};
  for (const f of fs.readdirSync(path.join(root, 'hubstage')).filter((n) => n.endsWith('.cpp'))) {
    const text = read('hubstage/' + f);
    const re = /spec\.page = L"([^"]+)"/g;
    let m;
    while ((m = re.exec(text)) !== null) {
      const rest = text.slice(m.index, m.index + 1200);
      const end = rest.indexOf('CreatePageWnd');
      const scope = end > 0 ? rest.slice(0, end) : rest;
      const e = /spec\.entryName = L"([^"]+)"/.exec(scope);
      map[m[1]] = e ? e[1] : 'JSCallAsFunction';
    }
    // The group windows' creators hand their page to one frame helper,
    // which binds "JSCallAsFunction".
    const helper = /\bBuildGroupFrame\([^;]*?L"([\w.]+\.html)"/g;
    while ((m = helper.exec(text)) !== null) map[m[1]] = 'JSCallAsFunction';
  }
  return map;
}

// The label tables, from the shared script run on its own.
function labelTables() {
  const sandbox = { console, addEventListener() {}, document: { addEventListener() {}, documentElement: {} } };
  sandbox.window = sandbox;
  vm.runInNewContext(fs.readFileSync(path.join(html, 'js/vantro.js'), 'utf8'), sandbox);
  for (const k of sandbox.Vantro.labelClashes) fail('vantro.js', `label "${k}" given twice with other texts`);
  return sandbox.Vantro.labels;
}

// The operations a page's helper names by its first argument.
function helperOps(js, via) {
  const called = new Set();
  for (const arg of firstArguments(js, via)) literalsOf(arg).forEach((n) => called.add(n));
  return called;
}

// Every language the client offers shows only its own words: each label has
// a text in all three, no English one holds a CJK character, no traditional
// one a simplified-only form, and no page or page script shows CJK text of
// its own outside the label tables (comments and the language names in
// their own language aside).
const LANGUAGES = ['zh_cn', 'en_us', 'zh_tw'];
const CJK = /[\u2e80-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]/;
// Characters whose traditional form differs (as they appear in the client's
// simplified texts); a zh_tw text never holds one.
const SIMPLIFIED_ONLY = new Set(fs.readFileSync(path.join(root, 'tests/platform/globalization/simplified_only.txt'), 'utf8')
  .replace(/^#.*$/gm, '').replace(/\s/g, ''));
const ENDONYMS = ['中文(简体)', '中文(繁體)'];
function withoutComments(text, kind) {
  if (kind === 'html') return text.replace(/<!--[\s\S]*?-->/g, '');
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\'"])\/\/.*$/gm, '$1');
}
function checkLanguages(labels) {
  for (const lang of LANGUAGES) if (!labels[lang]) fail('vantro.js', `no label table for ${lang}`);
  for (const lang of Object.keys(labels)) if (!LANGUAGES.includes(lang)) fail('vantro.js', `label table ${lang} is not a language the client offers`);
  const keys = new Set(LANGUAGES.flatMap((l) => Object.keys(labels[l] || {})));
  for (const key of keys) {
    for (const lang of LANGUAGES) {
      const t = (labels[lang] || {})[key];
      if (typeof t !== 'string' || t === '') fail('vantro.js', `label "${key}" has no ${lang} text`);
    }
    const en = (labels.en_us || {})[key] || '';
    if (CJK.test(en)) fail('vantro.js', `label "${key}": the en_us text "${en}" holds CJK`);
    const tw = [...((labels.zh_tw || {})[key] || '')].filter((c) => SIMPLIFIED_ONLY.has(c));
    if (tw.length) fail('vantro.js', `label "${key}": the zh_tw text holds simplified ${tw.join('')}`);
  }
}
// A key stands once in the tables (a later block would change another
// window's text), unless with the very same texts.
function checkDuplicates() {
  const src = fs.readFileSync(path.join(html, 'js/vantro.js'), 'utf8');
  const region = src.slice(src.indexOf('V.labels = {'), src.indexOf('V.lang = '));
  const re = /(\w+): \[\s*('(?:[^'\\]|\\.)*'(?:\s*,\s*'(?:[^'\\]|\\.)*')*)\s*\]/g;
  const seen = {};
  let m;
  while ((m = re.exec(region)) !== null) {
    const texts = JSON.stringify(vm.runInNewContext('[' + m[2] + ']'));
    if (seen[m[1]] !== undefined && seen[m[1]] !== texts) fail('vantro.js', `label "${m[1]}" stands twice with other texts`);
    seen[m[1]] = texts;
  }
}
// CJK text of a page or a script outside the label tables.
function ownCjk(name, text, kind) {
  text = withoutComments(text, kind);
  if (name === 'js/vantro.js') text = text.slice(0, text.indexOf('V.labels = {')) + text.slice(text.indexOf('V.lang = '));
  for (const e of ENDONYMS) text = text.split(e).join('');
  const lines = text.split('\n').filter((l) => CJK.test(l));
  return lines.map((l) => `${name} shows text outside the labels: ${l.trim().slice(0, 80)}`);
}

// ---- windows on the page-window base: checked against their tables

// Operations the program's page-call routing answers before any window
// (hubstage/ClientApp.cpp): a call's text, and the language of hosted windows.
const ROUTING_OPS = ['getRet', 'getLanguageType'];

// The expression cut at each top-level occurrence of the operator (outside
// brackets and strings).
function splitTop(expr, op) {
  const parts = [];
  let depth = 0, quote = null, start = 0;
  for (let i = 0; i < expr.length; i++) {
    const c = expr[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '\'' || c === '"' || c === '`') quote = c;
    else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') depth--;
    else if (depth === 0 && expr.startsWith(op, i)) {
      // "=" inside "==", "<=" and the like is not an operator of its own.
      if (op === '?' && (expr[i + 1] === '.' || expr[i + 1] === '?')) continue;
      parts.push(expr.slice(start, i));
      start = i + op.length;
      i += op.length - 1;
    }
  }
  parts.push(expr.slice(start));
  return parts;
}

// The index of the bracket that closes the one at `open`, or -1.
function closing(text, open) {
  let depth = 0, quote = null;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '\'' || c === '"' || c === '`') quote = c;
    else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

// The initial value of `var name = …` (or let, const) in the scripts.
function declaredValue(name, js) {
  const re = new RegExp('(?:var|let|const)\\s+' + name.replace(/\$/g, '\\$') + '\\s*=\\s*', 'g');
  const m = re.exec(js);
  if (!m) return null;
  let i = m.index + m[0].length, depth = 0, quote = null;
  const start = i;
  for (; i < js.length; i++) {
    const c = js[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '\'' || c === '"' || c === '`') quote = c;
    else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && (c === ';' || c === ',' || c === '\n')) break;
  }
  return js.slice(start, i);
}

// What the page hands over, as far as its expression shows: 'text', 'int',
// 'json', 'fraction', 'bool', 'null', 'mixed' (branches of other kinds) or
// 'unknown'.
const TEXT_METHODS = ['trim', 'join', 'toString', 'replace', 'slice', 'substring', 'substr', 'toLowerCase',
                      'toUpperCase', 'getAttribute', 'padStart', 'toFixed'];
function kindOf(expr, js, depth) {
  depth = depth || 0;
  let e = expr.trim();
  while (e.startsWith('(') && closing(e, 0) === e.length - 1) e = e.slice(1, -1).trim();
  if (/^'(?:[^'\\]|\\.)*'$/.test(e) || /^"(?:[^"\\]|\\.)*"$/.test(e) || /^`[^`]*`$/.test(e)) return 'text';
  if (/^-?\d+$/.test(e)) return 'int';
  if (/^-?(?:\d*\.\d+|\d+e-?\d+)$/i.test(e)) return 'fraction';
  if (e === 'true' || e === 'false') return 'bool';
  if (e === 'null' || e === 'undefined') return 'null';
  const ternary = splitTop(e, '?');
  if (ternary.length >= 2) {
    const branches = splitTop(ternary.slice(1).join('?'), ':');
    if (branches.length === 2) return same(kindOf(branches[0], js, depth), kindOf(branches[1], js, depth));
    return 'unknown';
  }
  const or = splitTop(e, '||');
  if (or.length > 1) {
    const known = or.map((p) => kindOf(p, js, depth)).filter((k) => k !== 'unknown');
    return known.length && known.every((k) => k === known[0]) ? known[0] : known.length ? 'mixed' : 'unknown';
  }
  for (const op of ['===', '!==', '==', '!=', '<=', '>=', '&&']) if (splitTop(e, op).length > 1) return 'bool';
  const plus = splitTop(e, '+');
  if (plus.length > 1) {
    const kinds = plus.map((p) => kindOf(p, js, depth));
    if (kinds.includes('text')) return 'text';
    return kinds.every((k) => k === 'int') ? 'int' : 'unknown';
  }
  if (e.startsWith('!')) return 'bool';
  const call = /^([\w$.]+)\(/.exec(e);
  if (call && closing(e, call[0].length - 1) === e.length - 1) {
    if (call[1] === 'V.text' || call[1] === 'String') return 'text';
    if (call[1] === 'JSON.stringify') return 'json';
    if (/^(?:Number|parseInt|Math\.(?:max|min|round|floor|ceil|abs))$/.test(call[1])) return 'int';
  }
  if (/\.length$/.test(e)) return 'int';
  if (/\.(?:value|textContent|innerText|id|className)$/.test(e)) return 'text';
  if (/\.(?:checked|disabled)$/.test(e)) return 'bool';
  if (e.endsWith(')')) {
    // The method of the last call: a text one gives a text.
    let open = -1;
    for (let i = 0; i < e.length; i++) if (e[i] === '(' && closing(e, i) === e.length - 1) { open = i; break; }
    const method = open > 0 ? /\.(\w+)$/.exec(e.slice(0, open)) : null;
    if (method && TEXT_METHODS.includes(method[1])) return 'text';
  }
  if (/^[A-Za-z_$][\w$]*$/.test(e) && depth < 3) {
    const value = declaredValue(e, js);
    if (value !== null) return kindOf(value, js, depth + 1);
  }
  return 'unknown';
}
function same(a, b) {
  if (a === b) return a;
  return a === 'unknown' || b === 'unknown' ? 'unknown' : 'mixed';
}
// Whether a value of that kind is what the table reads.
function kindFits(tableKind, kind) {
  if (kind === 'unknown') return true;  // the expression does not show it
  if (tableKind === 'any') return kind === 'text' || kind === 'json' || kind === 'int';
  if (tableKind === 'int') return kind === 'int';
  if (tableKind === 'json') return kind === 'json' || kind === 'text';
  return kind === 'text' || kind === 'json';
}
const KIND_WORDS = { text: 'a text', int: 'an integer', json: 'a JSON text', any: 'a text or a whole number',
                     fraction: 'a fraction', bool: 'a boolean',
                     null: 'null', mixed: 'of more than one kind' };

// A function of the scripts, by its expression (a function literal, an arrow,
// or the name of a declared function): its parameters and body.
function functionOf(expr, js) {
  let e = expr.trim();
  if (/^[A-Za-z_$][\w$]*$/.test(e)) {
    const m = new RegExp('function\\s+' + e.replace(/\$/g, '\\$') + '\\s*\\(').exec(js);
    if (!m) return null;
    e = js.slice(m.index);
  }
  let m = /^function\s*[\w$]*\s*\(([^)]*)\)\s*\{/.exec(e);
  if (m) {
    const open = m[0].length - 1;
    return { params: m[1].split(',').map((p) => p.trim()).filter(Boolean), body: e.slice(open, closing(e, open) + 1) };
  }
  m = /^(?:\(([^)]*)\)|([\w$]+))\s*=>\s*/.exec(e);
  if (m) {
    const params = (m[1] !== undefined ? m[1] : m[2]).split(',').map((p) => p.trim()).filter(Boolean);
    return { params, body: e.slice(m[0].length) };
  }
  return null;
}

// The keys read of an item (an object of the payload) held in `name`
// within the body, also in the functions it is handed to.
function itemReads(body, name, js, keys, depth) {
  const n = name.replace(/\$/g, '\\$');
  let m;
  const dot = new RegExp('(^|[^\\w$.])' + n + '\\s*\\.\\s*([\\w$]+)(?!\\s*\\()', 'g');
  while ((m = dot.exec(body)) !== null) keys.add(m[2]);
  const index = new RegExp('(^|[^\\w$.])' + n + '\\s*\\[\\s*[\'"]([^\'"]+)[\'"]\\s*\\]', 'g');
  while ((m = index.exec(body)) !== null) keys.add(m[2]);
  if (depth >= 2) return;
  const handed = new RegExp('(^|[^\\w$.])([A-Za-z_$][\\w$]*)\\(\\s*' + n + '\\s*[,)]', 'g');
  while ((m = handed.exec(body)) !== null) {
    const f = functionOf(m[2], js);
    if (f && f.params.length) itemReads(f.body, f.params[0], js, keys, depth + 1);
  }
}

// What a handler of a client call reads of the call's text: whether it reads
// it as JSON, and the keys of its items (V.msg) or object (V.json); for an
// object, also the keys of its "ITEM" items (`(o.ITEM || [])[0]`) apart.
// Apart as well: the keys read of the object (`top`) and of the items under
// its "MSG" (`msgKeys`: V.msg of the text, or of the object held,
// `var m = V.msg(o)[0]`).
function payloadReads(handlerExpr, js) {
  const out = { parses: false, keys: new Set(), itemKeys: new Set(), top: new Set(), msgKeys: new Set() };
  const both = (set) => ({ add: (k) => { out.keys.add(k); set.add(k); } });
  const f = functionOf(handlerExpr, js);
  if (!f || !f.params.length) return out;
  const p = f.params[0].replace(/\$/g, '\\$');
  const body = f.body;
  const re = new RegExp('V\\.(msg|json)\\(\\s*(?:V\\.text\\(\\s*)?' + p + '\\s*\\)?\\s*\\)(\\s*\\[\\s*\\d+\\s*\\])?', 'g');
  let m;
  while ((m = re.exec(body)) !== null) {
    out.parses = true;
    const item = m[1] === 'json' || m[2] !== undefined;
    const apart = m[1] === 'json' ? out.top : out.msgKeys;
    const after = body.slice(m.index + m[0].length);
    const direct = /^\s*\.\s*([\w$]+)(?!\s*\()/.exec(after);
    if (item && direct) both(apart).add(direct[1]);
    const held = /(?:^|[^\w$.])([A-Za-z_$][\w$]*)\s*=\s*$/.exec(body.slice(0, m.index));
    if (!held) {
      // A list handed straight on: .forEach(function (item) …).
      const each = /^\s*\.\s*forEach\(\s*/.exec(after);
      if (!item && each) {
        const g = functionOf(after.slice(each[0].length), js);
        if (g && g.params.length) itemReads(g.body, g.params[0], js, both(out.msgKeys), 0);
      }
      continue;
    }
    if (item) {
      itemReads(body, held[1], js, both(apart), 0);
      if (m[1] === 'json') {
        // An item of its ITEM list held: var n = (o.ITEM || [])[0].
        const o0 = held[1].replace(/\$/g, '\\$');
        const first = new RegExp('(?:var|let|const)\\s+([A-Za-z_$][\\w$]*)\\s*=\\s*\\(\\s*' + o0 +
                                 '\\s*\\.\\s*ITEM\\s*\\|\\|\\s*\\[\\s*\\]\\s*\\)\\s*\\[\\s*\\d+\\s*\\]', 'g');
        let f;
        while ((f = first.exec(body)) !== null) itemReads(body, f[1], js, out.itemKeys, 0);
        // The object's items handed on: show(V.msg(o)[0]).
        const o = held[1].replace(/\$/g, '\\$');
        const handed = new RegExp('(^|[^\\w$.])([A-Za-z_$][\\w$]*)\\(\\s*V\\.msg\\(\\s*' + o +
                                  '\\s*\\)\\s*\\[\\s*\\d+\\s*\\]\\s*[,)]', 'g');
        let k;
        while ((k = handed.exec(body)) !== null) {
          const g = functionOf(k[2], js);
          if (g && g.params.length) itemReads(g.body, g.params[0], js, both(out.msgKeys), 0);
        }
        // An item under its "MSG" held: var m = V.msg(o)[0].
        const heldItem = new RegExp('(?:var|let|const)\\s+([A-Za-z_$][\\w$]*)\\s*=\\s*V\\.msg\\(\\s*' + o +
                                    '\\s*\\)\\s*\\[\\s*\\d+\\s*\\]', 'g');
        while ((k = heldItem.exec(body)) !== null) itemReads(body, k[1], js, out.msgKeys, 0);
      }
    } else {
      const list = held[1].replace(/\$/g, '\\$');
      const at = new RegExp('(^|[^\\w$.])' + list + '\\s*\\[[^\\]]+\\]\\s*\\.\\s*([\\w$]+)(?!\\s*\\()', 'g');
      let k;
      while ((k = at.exec(body)) !== null) both(out.msgKeys).add(k[2]);
      const each = new RegExp('(^|[^\\w$.])' + list + '\\s*\\.\\s*forEach\\(\\s*', 'g');
      while ((k = each.exec(body)) !== null) {
        const g = functionOf(body.slice(k.index + k[0].length), js);
        if (g && g.params.length) itemReads(g.body, g.params[0], js, both(out.msgKeys), 0);
      }
    }
  }
  return out;
}

let checkedKeys = 0;
// Several windows showing one page (the group dialogs) are checked as one:
// the page calls what any of them answers, answers what any of them calls
// (with the keys any of them sends), and defines each one's dispatcher.
function mergedTable(tables) {
  if (tables.length === 1) return tables[0];
  const calls = [];
  for (const t of tables) {
    for (const c of t.calls) {
      const had = calls.find((x) => x.name === c.name);
      if (!had) calls.push({ ...c, keys: c.keys.slice() });
      else for (const k of c.keys) if (!had.keys.includes(k)) had.keys.push(k);
    }
  }
  return { window: tables.map((t) => t.window).join(' or '), page: tables[0].page,
           dispatchers: [...new Set(tables.map((t) => t.dispatcher))],
           ops: tables.map((t) => t.ops).flat(), calls };
}

function checkAgainstTable(page, js, tables) {
  const table = mergedTable(tables);
  const code = withoutComments(js, 'js');
  const allowed = ALLOWED[page] || {};
  const allowedOps = allowed.ops || {}, allowedCalls = allowed.calls || {};
  const takes = (o) => (o.required === o.args.length ? `${o.args.length}` : `${o.required} to ${o.args.length}`);

  // Operations it calls: name, argument count, and the kinds its expressions show.
  const called = new Set();
  const prefixes = new Set(table.ops.filter((o) => o.name.includes(' ')).map((o) => o.name.split(' ')[0]));
  for (const args of callArguments(code, 'V.call')) {
    const names = args.length ? literalsOf(args[0]) : [];
    if (!names.length) {
      fail(page, `operation not literal: ${(args[0] || '').trim()}`);
      continue;
    }
    // A prefix names its row's operation first: "<prefix> <op>" takes the arguments after it.
    const targets = [];
    for (const n of names) {
      if (!prefixes.has(n)) { targets.push([n, args.slice(1)]); continue; }
      const subs = args.length > 1 ? literalsOf(args[1]) : [];
      // The page's own helper passes its caller's operation on; its callers are checked below.
      if (!subs.length && !(PREFIX_HELPERS[page] || {})[n]) fail(page, `operation of "${n}" not literal: ${(args[1] || '').trim()}`);
      for (const op of subs) targets.push([op === '*' ? n + ' ?' : n + ' ' + op, args.slice(2)]);
    }
    for (const [n, given] of targets) {
      checkedOps++;
      called.add(n);
      const rows = table.ops.filter((o) => o.name === n);
      if (!rows.length) {
        if (!ROUTING_OPS.includes(n)) fail(page, `calls "${n}", which ${table.window} does not answer`);
        continue;
      }
      const count = given.length;
      const row = rows.find((o) => count >= o.required && count <= o.args.length);
      if (!row) {
        fail(page, `calls "${n}" with ${count} argument(s); ${table.window} takes ${rows.map(takes).join(' or ')}`);
        continue;
      }
      given.forEach((a, i) => {
        const kind = kindOf(a, code);
        if (!kindFits(row.args[i], kind)) {
          fail(page, `calls "${n}" with argument ${i + 1} (${a.trim()}) ${KIND_WORDS[kind]}, where ` +
                     `${table.window} reads ${KIND_WORDS[row.args[i]]}`);
        }
      });
    }
  }

  // Client calls it answers, and what its handlers read of their texts.
  const handled = new Set();
  for (const args of callArguments(code, 'V.on')) {
    for (const n of literalsOf(args[0] || '')) {
      checkedCalls++;
      handled.add(n);
      const call = table.calls.find((c) => c.name === n);
      if (!call) {
        fail(page, `answers "${n}", which ${table.window} never calls`);
        continue;
      }
      if (args.length < 2) continue;
      const reads = payloadReads(args[1], code);
      if (reads.parses && (call.payload === 'none' || call.payload === 'text')) {
        fail(page, `reads the text of "${n}" as JSON, but the call carries ${call.payload === 'none' ? 'nothing' : 'a plain text'}`);
      }
      if (call.payload === 'msgbeside') {
        // "MSG" and the keys beside it at the top, the keys in the items under "MSG".
        for (const k of reads.top) {
          checkedKeys++;
          if (k !== 'MSG' && !call.beside.includes(k)) {
            fail(page, `its handler of "${n}" reads "${k}" beside MSG, which the call never sends`);
          }
        }
        for (const k of reads.msgKeys) {
          checkedKeys++;
          if (!call.keys.includes(k)) fail(page, `its handler of "${n}" reads "${k}", which the call never sends`);
        }
        continue;
      }
      // An item document: "STATE" and "ITEM" at the top, the keys in its items.
      const top = call.payload === 'item' ? ['STATE', 'ITEM'] : call.keys;
      for (const k of reads.keys) {
        checkedKeys++;
        if (!top.includes(k)) fail(page, `its handler of "${n}" reads "${k}", which the call never sends`);
      }
      for (const k of call.payload === 'item' ? reads.itemKeys : []) {
        checkedKeys++;
        if (!call.keys.includes(k)) fail(page, `its handler of "${n}" reads "${k}" of its items, which the call never sends`);
      }
    }
  }

  // A call whose text goes in the call's place is answered by the dispatcher.
  for (const c of table.calls.filter((x) => x.payload === 'incall')) {
    for (const d of table.dispatchers || [table.dispatcher]) {
      const m = new RegExp('window\\.' + d + '\\s*=\\s*').exec(code);
      if (!m) continue;  // told below
      checkedCalls++;
      handled.add(c.name);
      const reads = payloadReads(code.slice(m.index + m[0].length), code);
      if (!reads.parses) fail(page, `its dispatcher ${d} does not read the text of "${c.name}" as JSON`);
      for (const k of reads.keys) {
        checkedKeys++;
        if (!c.keys.includes(k)) fail(page, `its handler of "${c.name}" reads "${k}", which the call never sends`);
      }
    }
  }

  // The dispatcher its window calls through.
  for (const d of table.dispatchers || [table.dispatcher]) {
    if (!new RegExp('window\\.' + d + '\\s*=').test(code)) fail(page, `does not define the dispatcher ${d}`);
  }

  // Operations behind a prefix the page names through a helper of its own.
  for (const [prefix, via] of Object.entries(PREFIX_HELPERS[page] || {})) {
    for (const op of helperOps(code, via)) {
      checkedOps++;
      const name = prefix + ' ' + op;
      if (op !== '*' && table.ops.some((o) => o.name === name)) called.add(name);
      else fail(page, `calls "${name}", which ${table.window} does not answer`);
    }
  }

  // The other way round: what its window answers and calls.
  const ops = new Set(table.ops.map((o) => o.name));
  for (const op of ops) {
    if (op.endsWith(' *')) continue;
    if (!called.has(op) && allowedOps[op] === undefined) fail(page, `operation "${op}" is answered but no user action calls it`);
  }
  for (const c of table.calls) {
    if (!handled.has(c.name) && allowedCalls[c.name] === undefined) fail(page, `the client calls "${c.name}", which it does not answer`);
  }
  for (const [name, why] of Object.entries(allowedOps)) {
    if (!ops.has(name)) fail(page, `allow-list names operation "${name}", which its window does not answer`);
    else if (called.has(name)) fail(page, `allow-list names operation "${name}", which the page calls`);
    if (typeof why !== 'string' || why.trim().length < 10) fail(page, `allow-list entry "${name}" without its reason`);
  }
  for (const [name, why] of Object.entries(allowedCalls)) {
    if (!table.calls.some((c) => c.name === name)) fail(page, `allow-list names call "${name}", which its client does not make`);
    else if (handled.has(name)) fail(page, `allow-list names call "${name}", which the page answers`);
    if (typeof why !== 'string' || why.trim().length < 10) fail(page, `allow-list entry "${name}" without its reason`);
  }
}

// Pages of the windows on the page-window base, by the page their window loads.
const TABLE_OF = {};
for (const t of TABLES) (TABLE_OF[t.page] = TABLE_OF[t.page] || []).push(t);
const PAGE_OF_LOADED = {};
for (const [template, loadedName] of Object.entries(TEMPLATE_OF)) PAGE_OF_LOADED[loadedName] = template;
const ALL_PAGES = [];
for (const t of TABLES) {
  const page = PAGE_OF_LOADED[t.page] || t.page;
  if (!ALL_PAGES.includes(page)) ALL_PAGES.push(page);
}
for (const f of fs.readdirSync(html).filter((n) => n.endsWith('.html'))) {
  if (!ALL_PAGES.includes(f)) fail(f, 'no window\'s table names it');
}

const created = creators();
const labels = labelTables();
checkLanguages(labels);
checkDuplicates();
const cjkChecked = new Set();
let checkedOps = 0, checkedCalls = 0;

for (const page of ALL_PAGES) {
  const file = path.join(html, page);
  if (!fs.existsSync(file)) { fail(page, 'missing'); continue; }
  const loaded = TEMPLATE_OF[page] || page;
  const table = TABLE_OF[loaded];
  if (!(loaded in created)) fail(page, 'no creator in hubstage loads it');
  const doc = fs.readFileSync(file, 'utf8');
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(doc)) fail(page, 'inline script (scripts live in js/)');
  if (!/<title data-l="\w+"><\/title>/.test(doc)) fail(page, 'its <title> is not a label (<title data-l="key"></title>)');
  ownCjk(page, doc, 'html').forEach((t) => fail(page, t));
  if (/\b(src|href)=["']?(https?:|\/\/)/i.test(doc)) fail(page, 'refers to something outside the page set');

  // Scripts and styles it loads must be there; scripts must parse.
  let js = '';
  const refs = /\b(?:src|href)="([^"#]+)"/g;
  let m;
  while ((m = refs.exec(doc)) !== null) {
    const ref = path.join(html, m[1]);
    if (!ref.startsWith(html + path.sep) || !fs.existsSync(ref)) { fail(page, `missing ${m[1]}`); continue; }
    if (!m[1].endsWith('.js')) continue;
    const src = fs.readFileSync(ref, 'utf8');
    if (!cjkChecked.has(m[1])) {
      cjkChecked.add(m[1]);
      ownCjk(m[1], src, 'js').forEach((t) => fail(page, t));
    }
    try {
      new vm.Script(src, { filename: m[1] });
    } catch (e) {
      fail(page, `${m[1]} does not parse: ${e.message}`);
    }
    if (/https?:\/\//.test(src.replace(/\/https\?:\\\/\\\/\[\^\\s<>"\]\+\/g/, ''))) {
      fail(page, `${m[1]} names an outside address`);
    }
    js += src + '\n';
  }
  if (!js) { fail(page, 'loads no script'); continue; }

  // The entry function its creator binds.
  const starts = firstArguments(js, 'V.start').map(literalsOf).flat();
  if (starts.length !== 1) fail(page, `one V.start with a literal entry expected, found ${starts.length}`);
  else if (created[loaded] !== undefined && starts[0] !== created[loaded]) {
    fail(page, `entry "${starts[0]}" but its creator binds "${created[loaded]}"`);
  }

  if (table) checkAgainstTable(page, js, table);
  else fail(page, 'no window\'s table names it');

  // Labels it shows.
  const keys = new Set();
  for (const arg of firstArguments(js, 'V.t')) if (/^\s*'[^']*'\s*$/.test(arg)) literalsOf(arg).forEach((k) => keys.add(k));
  const attr = /\bdata-l[pt]?="([^"]+)"/g;
  while ((m = attr.exec(doc)) !== null) keys.add(m[1]);
  for (const k of keys) if (labels.zh_cn[k] === undefined) fail(page, `label "${k}" is not in the tables`);
}

if (failures.length) {
  console.error(failures.join('\n'));
  console.error(`${failures.length} problem(s) in the page set`);
  process.exit(1);
}
console.log(`page set ok: ${ALL_PAGES.length} pages (${TABLES.length} from their tables), ${checkedOps} operations, ` +
            `${checkedCalls} client calls, ${checkedKeys} payload keys`);
