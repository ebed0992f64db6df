// The page check catches what it is for: each case changes one line of a
// page script in a copy of the page set and expects the check to fail with
// its message (an operation its window's table lacks, a wrong argument
// count or kind, a handler reading a key its call never sends, ...). The
// unchanged copy passes.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(process.argv[2] || path.join(__dirname, '..', '..'));
const tables = process.argv[3];
const check = path.join(__dirname, 'check_pages.js');

const CASES = [
  { file: 'js/about.js', from: "V.call('exit')", to: "V.call('exitt')",
    expect: 'jy_about.html: calls "exitt", which CAboutWndManage does not answer' },
  { file: 'js/tooltip.js', from: "V.call('toolTipHeight', Math.max(120, height))",
    to: "V.call('toolTipHeight', Math.max(120, height), 1)",
    expect: 'calls "toolTipHeight" with 2 argument(s); CWarnMessage takes 1' },
  { file: 'js/tooltip.js', from: "V.call('toolTipHeight', Math.max(120, height))",
    to: "V.call('toolTipHeight', String(height))",
    expect: 'calls "toolTipHeight" with argument 1 (String(height)) a text, where CWarnMessage reads an integer' },
  { file: 'js/tooltip.js', from: "V.call('setResult', value)", to: "V.call('setResult', value === 'ok' ? 1 : 0)",
    expect: 'calls "setResult" with argument 1 (value === \'ok\' ? 1 : 0) an integer, where CWarnMessage reads a text' },
  { file: 'js/version.js', from: "V.call('openUrl', url)", to: "V.call('openUrl', url, url)",
    expect: 'calls "openUrl" with 2 argument(s); CUpdateInfoWnd takes 0 to 1' },
  { file: 'js/push.js', from: 'V.text(m.subscript)', to: 'V.text(m.subscrpt)',
    expect: 'its handler of "Set_Push_Msg" reads "subscrpt", which the call never sends' },
  { file: 'js/tooltip.js', from: 'if (!tip) return;', to: "if (!tip || tip['extra']) return;",
    expect: 'its handler of "JyToTipObj_setNewTip" reads "extra", which the call never sends' },
  { file: 'js/push.js', from: "V.on('Set_Push_Msg',", to: "V.on('Set_Push_Message',",
    expect: 'answers "Set_Push_Message", which CKvPushMsgWnd never calls' },
  // The person card's text comes in its dispatcher's call.
  { file: 'js/info.js', from: "V.$('itemid').textContent = V.text(card.itemid);",
    to: "V.$('itemid').textContent = V.text(card.itemno);",
    expect: 'info.html: its handler of "card" reads "itemno", which the call never sends' },
  // The notice document's items under "ITEM".
  { file: 'js/notice.js', from: 'V.$(\'titleInput\').value = V.text(n.title);',
    to: 'V.$(\'titleInput\').value = V.text(n.subject);',
    expect: 'jy_notice.html: its handler of "loadCompleteResult" reads "subject" of its items, which the call never sends' },
  // The member editor's list: keys beside MSG, and those of the item under it.
  { file: 'js/newgroup.js', from: "V.text(all.RENEWED) === '1'", to: "V.text(all.RENEW) === '1'",
    expect: 'creat_new_group.html: its handler of "JyDialogObj_setGroupMemberInfo" reads "RENEW" beside MSG, which the call never sends' },
  { file: 'js/newgroup.js', from: 'V.text(o.groupID) === groupId) renewMembers(o);',
    to: 'V.text(o.groupId) === groupId) renewMembers(o);',
    expect: 'creat_new_group.html: its handler of "JyDialogObj_setGroupMemberInfo" reads "groupId", which the call never sends' },
  { file: 'js/push.js', from: "V.on('Set_Push_Msg',", to: "V.on('Set_Push_Message',",
    expect: 'the client calls "Set_Push_Msg", which it does not answer' },
  // The main panel's prefix rows: the operation after the prefix is a row of its own.
  { file: 'js/index.js', from: "V.call('friends', 'isfriends', jid)", to: "V.call('friends', 'isfriend', jid)",
    expect: 'jy_index.html: calls "friends isfriend", which CMainPanelWndDLL does not answer' },
  { file: 'js/index.js', from: "V.call('friends', 'isfriends', jid)", to: "V.call('friends', 'isfriends', jid, 1, 2)",
    expect: 'jy_index.html: calls "friends isfriends" with 3 argument(s); CMainPanelWndDLL takes 0 to 2' },
  { file: 'js/index.js', from: "tree('getoastype');", to: "tree('getoatype');",
    expect: 'jy_index.html: calls "oatree getoatype", which CMainPanelWndDLL does not answer' },
  { file: 'js/about.js', from: "V.call('exit')", to: "V.call(closeName)",
    expect: 'operation not literal: closeName' },
];

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, e.name), b = path.join(to, e.name);
    if (e.isDirectory()) copyTree(a, b);
    else fs.copyFileSync(a, b);
  }
}

// A root whose html folder is a copy; the rest links to the real tree.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantro-pages-'));
for (const e of fs.readdirSync(root)) {
  if (e === 'html' || e === 'build') continue;
  fs.symlinkSync(path.join(root, e), path.join(scratch, e));
}
const pages = path.join(scratch, 'html');
copyTree(path.join(root, 'html'), pages);

function run() {
  const r = spawnSync(process.execPath, [check, scratch, tables], { encoding: 'utf8' });
  return { status: r.status, out: (r.stdout || '') + (r.stderr || '') };
}

let failed = 0;
try {
  const clean = run();
  if (clean.status !== 0) {
    failed++;
    console.log(`FAIL the unchanged page set does not pass:\n${clean.out}`);
  }
  for (const c of CASES) {
    const file = path.join(pages, c.file);
    const original = fs.readFileSync(file, 'utf8');
    if (!original.includes(c.from)) {
      failed++;
      console.log(`FAIL ${c.file} no longer holds: ${c.from}`);
      continue;
    }
    fs.writeFileSync(file, original.replace(c.from, c.to));
    const r = run();
    fs.writeFileSync(file, original);
    if (r.status === 0 || !r.out.includes(c.expect)) {
      failed++;
      console.log(`FAIL ${c.file}: ${c.to}\n  expected: ${c.expect}\n  got:\n${r.out}`);
    } else {
      console.log(`ok   ${c.expect}`);
    }
  }
} finally {
  // The links first, one by one: nothing of the real tree is touched.
  for (const e of fs.readdirSync(scratch)) if (e !== 'html') fs.unlinkSync(path.join(scratch, e));
  fs.rmSync(pages, { recursive: true, force: true });
  fs.rmdirSync(scratch);
}
process.exit(failed ? 1 : 0);
