// The argument kinds each window's client reads (arg_kinds.json), and the
// check of one page call against them: where the client reads a text, a
// number from the page arrives as an empty text (and a text where it reads a
// number as 0), so either is a fault of the page.
'use strict';
const fs = require('fs');
const path = require('path');

const TABLE = JSON.parse(fs.readFileSync(path.join(__dirname, 'arg_kinds.json'), 'utf8'));
const KINDS = ['text', 'number', 'any'];

// The operation a call names ("group showDialog" for a routed one) and the
// arguments that belong to it.
function operationOf(page, args) {
  const w = TABLE[page] || {};
  const first = String(args[0]);
  if ((w.prefixes || []).includes(first) && args.length > 1) return { op: first + ' ' + String(args[1]), rest: args.slice(2) };
  return { op: first, rest: args.slice(1) };
}

// The kind the client reads at each position of an operation's arguments.
function kindAt(page, op, i) {
  const w = TABLE[page];
  if (!w) return 'any';
  const listed = Array.isArray(w[op]) ? w[op] : [];
  return i < listed.length ? listed[i] : (w['*'] || 'any');
}

function kindOfValue(v) {
  if (typeof v === 'string') return 'text';
  if (typeof v === 'number') return 'number';
  return typeof v;
}

// Faults of one recorded call (its arguments as the page passed them).
function checkCall(page, args) {
  if (!args.length || args[0] === 'getRet') return [];
  const { op, rest } = operationOf(page, args);
  const faults = [];
  rest.forEach((v, i) => {
    const want = kindAt(page, op, i);
    const got = kindOfValue(v);
    if (want !== 'any' && got !== want) {
      faults.push(`${page}: "${op}" argument ${i + 1} is a ${got} where the client reads a ${want}`);
    }
  });
  return faults;
}

// The table itself: known pages and kinds only.
function tableFaults(pages) {
  const faults = [];
  for (const [page, w] of Object.entries(TABLE)) {
    if (page.startsWith('_')) continue;
    if (!pages.includes(page)) faults.push(`arg_kinds.json: "${page}" is not a page of the set`);
    if (!KINDS.includes(w['*'])) faults.push(`arg_kinds.json: "${page}" has no default kind ("*")`);
    for (const [op, kinds] of Object.entries(w)) {
      if (op === '*' || op === 'prefixes') continue;
      if (!Array.isArray(kinds) || kinds.some((k) => !KINDS.includes(k))) faults.push(`arg_kinds.json: "${page}" "${op}" has unknown kinds`);
    }
  }
  for (const page of pages) if (!TABLE[page]) faults.push(`arg_kinds.json: no kinds for "${page}"`);
  return faults;
}

module.exports = { TABLE, operationOf, kindAt, checkCall, tableFaults };
