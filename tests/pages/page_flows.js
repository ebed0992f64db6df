// Runs the pages in a DOM (jsdom) against a recording stand-in of the
// client's entry function and checks what the client would receive: the
// operation names, argument counts and kinds (the client matches operations
// by exact argument count and reads numbers as numbers), and what the pages
// show for the client's calls.
'use strict';
const path = require('path');
const assert = require('assert');
let JSDOM;
try {
  ({ JSDOM } = require('jsdom'));
} catch (e) {
  console.log('jsdom is missing: run scripts/setup');
  process.exit(0);
}

const html = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'html'));
const argKinds = require('./arg_kinds');
if (!process.argv[3]) {
  console.error('usage: page_flows.js <html folder> <page_tables program>');
  process.exit(2);
}
const tableRows = argKinds.load(process.argv[3]);
// Calls of the running flow whose argument kinds the client would misread.
let kindFaults = [];

// One page with a scripted client. `answers` maps an operation to a value
// or to a function of the call's arguments.
async function openPage(page, entry, answers) {
  const calls = [];
  const queue = {};
  const dom = await JSDOM.fromFile(path.join(html, page), {
    runScripts: 'dangerously',
    resources: 'usable',
    beforeParse(window) {
      window[entry] = function (...args) {
        if (args[0] === 'getRet' && args.length === 2) {
          const t = queue[args[1]];
          delete queue[args[1]];
          return t === undefined ? '' : t;
        }
        calls.push(args);
        kindFaults.push(...argKinds.checkCall(tableRows, page, args));
        const a = answers && answers[args[0]];
        return typeof a === 'function' ? a(args) : a;
      };
    },
  });
  await new Promise((resolve) => {
    if (dom.window.document.readyState === 'complete') resolve();
    else dom.window.addEventListener('load', resolve);
  });
  const w = dom.window;
  return {
    w,
    doc: w.document,
    calls,
    // The client's call D('fn') with its text waiting under fn.
    client(dispatcher, fn, text) {
      queue[fn] = typeof text === 'string' ? text : JSON.stringify(text);
      w[dispatcher](fn);
    },
    named(op) { return calls.filter((c) => c[0] === op); },
    last(op) { const l = calls.filter((c) => c[0] === op); return l[l.length - 1]; },
    $(id) { return w.document.getElementById(id); },
    type(id, value) {
      const e = w.document.getElementById(id);
      e.value = value;
      e.dispatchEvent(new w.Event('input', { bubbles: true }));
    },
    click(el) { el.dispatchEvent(new w.MouseEvent('click', { bubbles: true })); },
    dblclick(el) { el.dispatchEvent(new w.MouseEvent('dblclick', { bubbles: true })); },
    key(el, key, extra) { el.dispatchEvent(new w.KeyboardEvent('keydown', Object.assign({ key, bubbles: true }, extra))); },
  };
}
const kinds = (call) => call.map((a) => typeof a);

const flows = [];
const flow = (name, fn) => flows.push({ name, fn });

// Each page's flows live in flows/<page>.js.
const fs = require('fs');
for (const f of fs.readdirSync(path.join(__dirname, 'flows')).filter((n) => n.endsWith('.js')).sort()) {
  require(path.join(__dirname, 'flows', f))({ flow, openPage, kinds, assert });
}

(async () => {
  let failed = 0;
  for (const f of flows) {
    try {
      kindFaults = [];
      await f.fn();
      assert.deepStrictEqual(kindFaults, [], 'argument kinds the client misreads');
      console.log(`ok   ${f.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${f.name}\n${e.stack}`);
    }
  }
  process.exit(failed ? 1 : 0);
})();
