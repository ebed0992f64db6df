// The argument kinds each window's client reads, from the windows' page
// tables (the program page_tables prints them), and the check of one page
// call against them: where the client reads a text, a number from the page
// arrives refused (and a text where it reads an integer), so either is a
// fault of the page.
'use strict';
const { execFileSync } = require('child_process');

// Page -> its window's rows (name, argument kinds, how many are required).
function load(tablesProgram) {
  const out = {};
  const tables = JSON.parse(execFileSync(tablesProgram, { encoding: 'utf8' })).tables;
  for (const t of tables) (out[t.page] = out[t.page] || []).push(...t.ops);
  // The update page is shown from its template.
  if (out['jy_version.html']) out['jy_version_template.html'] = out['jy_version.html'];
  return out;
}

const WORDS = { text: 'a text', int: 'an integer', number: 'a fractional number' };

function kindOfValue(v) {
  if (typeof v === 'string') return 'text';
  if (typeof v === 'number') return Number.isInteger(v) ? 'int' : 'number';
  return typeof v;
}

// Faults of one recorded call (its arguments as the page passed them).
function checkCall(rows, page, args) {
  if (!args.length || args[0] === 'getRet' || args[0] === 'getLanguageType') return [];
  const ops = rows[page] || [];
  // A prefix names its row's operation first: "<prefix> <op>" takes the arguments after it.
  let name = args[0], given = args.slice(1);
  if (ops.some((o) => o.name.startsWith(args[0] + ' '))) {
    if (typeof args[1] !== 'string' || args[1] === '*') return [`${page}: calls "${args[0]}" without an operation it answers`];
    name = args[0] + ' ' + args[1];
    given = args.slice(2);
  }
  const named = ops.filter((o) => o.name === name);
  if (!named.length) return [`${page}: calls "${name}", which its window does not answer`];
  const count = given.length;
  const row = named.find((o) => count >= o.required && count <= o.args.length);
  if (!row) return [`${page}: calls "${name}" with ${count} argument(s), which no row of its window takes`];
  const faults = [];
  given.forEach((v, i) => {
    const want = row.args[i];
    const got = kindOfValue(v);
    if (want !== 'any' && got !== want) {
      faults.push(`${page}: "${name}" argument ${i + 1} is ${WORDS[got] || 'a ' + got} where the client reads ${WORDS[want]}`);
    }
  });
  return faults;
}

module.exports = { load, checkCall };
