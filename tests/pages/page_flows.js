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

flow('login: remembered user, server test, login arguments, the client\'s password text', async () => {
  const cfg = {
    SYS: [{ address: [{ ip: 'im.example.test:5222', has_captcha: '1' }], default_address: { ip: 'im.example.test:5222' },
            language: [{ key: 'en_us', value: 'English' }, { key: 'zh_cn', value: 'Chinese' }],
            default_language: 'en_us', select_windows_run: '0', is_first_link_inputip: '0' }],
    USR: [{ select_login: '0', select_password: '1', name: 'alice', password: 'pw1', login_status: '1' }],
  };
  const p = await openPage('login.html', 'JSCallAsFunction',
    { getLanguageType: 'en_us', get: JSON.stringify(cfg), loadComplete: 'Vantro', setsys: 0, login: 0 });
  assert.ok(p.named('showwindows').length, 'asks the client to show the window');
  assert.strictEqual(p.$('name').value, 'alice');
  assert.strictEqual(p.$('password').value, 'pw1');
  assert.strictEqual(p.doc.querySelector('[data-l=login]').textContent, 'Log in');
  assert.ok(!p.$('smsRow').classList.contains('hidden'), 'the SMS step for a server that wants a code');
  p.click(p.$('btnSms'));
  assert.deepStrictEqual(p.last('sendSMSCaptcha'), ['sendSMSCaptcha', 'alice']);
  p.$('smsCode').value = '123456';

  p.click(p.$('btnSettings'));
  p.click(p.$('btnTest'));
  assert.deepStrictEqual(p.last('testip'), ['testip', 'im.example.test', '5222']);
  p.client('CallJsLogin', 'test', '-1');
  assert.match(p.$('testMessage').textContent, /cannot be reached/);
  p.click(p.$('btnBack'));

  p.$('password').value = 'wrong';
  p.click(p.$('btnLogin'));
  assert.deepStrictEqual(p.last('setsys'), ['setsys', 'im.example.test', '5222', 'en_us', '0', '0']);
  const login = p.last('login');
  assert.strictEqual(login.length, 9);
  assert.deepStrictEqual(login.slice(0, 3), ['login', 'alice', 'wrong']);
  assert.deepStrictEqual(kinds(login).slice(4, 8), ['number', 'number', 'number', 'number']);
  assert.strictEqual(login[8], '123456', 'the code goes with the login');
  assert.ok(p.$('btnLogin').disabled, 'no second login while one runs');

  p.client('CallJsLogin', 'passworderror', 'The password is not right');
  assert.strictEqual(p.$('loginMessage').textContent, 'The password is not right');
  assert.ok(!p.$('btnLogin').disabled);
  // The session's detail is a count of failed tries: the page says what happened.
  p.click(p.$('btnLogin'));
  p.client('CallJsLogin', 'passworderror', '1');
  assert.strictEqual(p.$('loginMessage').textContent, 'Wrong user name or password');
  assert.strictEqual(p.$('password').value, '', 'the wrong password is cleared');
  p.client('CallJsLogin', 'login', '101');
  assert.match(p.$('loginMessage').textContent, /already logged in/);
});

flow('chat: a tab opens with its messages, a sent message, its receipt, a received one shown as text', async () => {
  const header = { MSG: [{ itemid: 'bob@example.test', name: 'Bob', online: '1', count: 0, photo: '', sign: '' }] };
  const info = { MSG: [{ itemid: 'bob@example.test', name: 'Bob', count: 1, msgtype: 'chat',
    body: [{ id: '1', itemid: 'bob@example.test', name: 'Bob', time: '09:00:00', msgtype: 'chat',
             content: 'earlier words', msgid: 'old1' }] }] };
  const p = await openPage('dialog.html', 'JSCallAsChatFunction',
    { getLanguageType: 'zh_cn', sendMsgInfo: 'm-100',
      getOneChatInfo: (a) => JSON.stringify(a[1] === 'bob@example.test' ? info
        : { MSG: [{ itemid: a[1], name: 'Carol', count: 0, msgtype: 'chat', body: [] }] }) });
  assert.ok(p.named('loadComplete').length);
  p.client('JYCCALL', 'JyDialogObj_setCurrentUser',
    { MSG: [{ itemid: 'alice@example.test', name: 'Alice', sendStyle: '1', fontStyle: 'f1' }] });
  p.client('JYCCALL', 'JyDialogObj_setNewMessageCount', header);
  const ask = p.last('getOneChatInfo');
  assert.deepStrictEqual(ask, ['getOneChatInfo', 'bob@example.test', 20]);
  assert.match(p.$('messages').textContent, /earlier words/);
  assert.strictEqual(p.$('headName').textContent, 'Bob');

  p.$('input').value = 'hello bob';
  p.key(p.$('input'), 'Enter');
  const sent = p.last('sendMsgInfo');
  assert.deepStrictEqual(sent, ['sendMsgInfo', 'alice@example.test', 'Alice', 'bob@example.test', 'Bob', 'chat',
                                'hello bob', '', '', 'f1']);
  assert.strictEqual(p.$('input').value, '');
  const mine = p.doc.querySelector('.msg.mine[data-msgid="m-100"]');
  assert.ok(mine, 'the sent message is shown under its id');
  p.client('JYCCALL', 'JyDialogObj_updateMsgStatus', { MSG: [{ msgid: 'm-100', type: '1' }] });
  assert.strictEqual(mine.querySelector('.state').textContent, '已送达');

  const evil = '<img src=x onerror="window.hacked=1">';
  p.client('JYCCALL', 'JyDialogObj_setNewMessage', { MSG: [{ itemid: 'bob@example.test', name: 'Bob', online: '1',
    count: 1, photo: '', msgtype: 'chat', sign: '', body: [{ itemid: 'bob@example.test', name: 'Bob',
    time: '09:01:00', photo: '', msgtype: 'chat', msgid: 'b2', content: evil }] }] });
  assert.ok(p.$('messages').textContent.includes(evil), 'a peer\'s text is shown as text');
  assert.strictEqual(p.$('messages').querySelector('img[src=x]'), null);

  // A chat that is not shown counts its unread message on its tab.
  p.client('JYCCALL', 'JyDialogObj_setNewMessage', { MSG: [{ itemid: 'carol@example.test', name: 'Carol',
    online: '1', count: 1, photo: '', msgtype: 'chat', sign: '', body: [{ itemid: 'carol@example.test',
    name: 'Carol', time: '09:02:00', msgtype: 'chat', msgid: 'c1', content: 'hi' }] }] });
  assert.match(p.$('tabs').textContent, /Carol1/);
  assert.strictEqual(p.$('headName').textContent, 'Bob');
  // Back and forth: a loaded chat is only made current again.
  const tab = (name) => [...p.$('tabs').children].find((li) => li.textContent.includes(name));
  p.click(tab('Carol'));
  assert.deepStrictEqual(p.last('getOneChatInfo'), ['getOneChatInfo', 'carol@example.test', 20]);
  p.click(tab('Bob'));
  assert.deepStrictEqual(p.last('setCurrentChat'), ['setCurrentChat', 'bob@example.test']);
  assert.strictEqual(p.named('getOneChatInfo').length, 2);
  assert.match(p.$('messages').textContent, /hello bob/);
  p.click(tab('Carol').querySelector('.close'));
  assert.deepStrictEqual(p.last('closeItemChat'), ['closeItemChat', 'carol@example.test']);
  assert.strictEqual(p.$('tabs').children.length, 1);
});

flow('chat: an offered file is accepted with the answer and the download', async () => {
  const p = await openPage('dialog.html', 'JSCallAsChatFunction', { getLanguageType: 'en_us', getOneChatInfo: '' });
  p.client('JYCCALL', 'JyDialogObj_setCurrentUser', { MSG: [{ itemid: 'alice@example.test', name: 'Alice' }] });
  p.client('JYCCALL', 'JyDialogObj_setNewMessageCount', { MSG: [{ itemid: 'bob@example.test', name: 'Bob' }] });
  p.client('JYCCALL', 'JyDialogObj_setNewMessage', { MSG: [{ itemid: 'bob@example.test', name: 'Bob',
    body: [{ itemid: 'bob@example.test', name: 'Bob', msgtype: 'filetrans', msgid: 'f1', filename: 'plan.pdf',
             fileid: 'F77', filestate: '0', filesize: '12' }] }] });
  const accept = [...p.doc.querySelectorAll('button')].find((b) => b.textContent === 'Accept');
  assert.ok(accept);
  p.click(accept);
  const answer = p.last('sendFileMessage');
  assert.strictEqual(answer.length, 9);
  assert.deepStrictEqual(answer, ['sendFileMessage', 'F77', 'answer', 'Bob', 'bob@example.test', 'OK', 'plan.pdf',
                                  '12', '']);
  assert.deepStrictEqual(p.last('downLoadFile'), ['downLoadFile', 'F77']);
  p.client('JYCCALL', 'JyDialogObj_setTransProcess', { MSG: [{ type: 'PROGRESS', transtype: 'DOWN', id: 'F77',
    content: '40', size: '12', serverid: 'F77', messageType: 'filetrans', filepath: '' }] });
  assert.strictEqual(p.doc.querySelector('.progress > div').style.width, '40%');
});

flow('main panel: login data, recent list, opening a chat, search, organisation tree', async () => {
  const p = await openPage('jy_index.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
  assert.ok(p.named('loadComplete').length);
  p.client('JYCCALL', 'JyObject_setCurrentUserInfo', { MSG: [{ itemid: 'alice@example.test', name: 'Alice',
    online: '1', sign: 'busy day' }] });
  assert.deepStrictEqual(p.last('getHistoryMessage'), ['getHistoryMessage', 'ALL']);
  assert.deepStrictEqual(p.last('getUnReadCount'), ['getUnReadCount']);
  assert.deepStrictEqual(p.last('oatree'), ['oatree', 'getallaccount', '', '']);
  assert.strictEqual(p.$('myName').textContent, 'Alice');

  p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'im', unreadCount: '2', dataList: [
    { itemid: 'bob@example.test', name: 'Bob', fromtype: 'im', body: 'see you', unreadmsg: '2',
      datetime: '2026-12-14 09:00:00', timestamp: '100', state: '' },
    { itemid: 'carol@example.test', name: 'Carol', fromtype: 'im', body: 'ok', unreadmsg: '0',
      datetime: '2026-12-14 10:00:00', timestamp: '200', state: '' }] } });
  const rows = p.$('recentList').children;
  assert.strictEqual(rows.length, 2);
  assert.strictEqual(rows[0].getAttribute('data-id'), 'carol@example.test', 'newest first');
  p.client('JYCCALL', 'JyObject_setUnReadCount', { MSG: [{ type: 'im', unreadCount: '2', location: '' },
    { type: 'norviktype1', unreadCount: '1', location: '' }] });
  assert.strictEqual(p.$('badgeAll').textContent, '3');
  assert.deepStrictEqual(p.last('sendCountToC'), ['sendCountToC', 'im', '2']);
  p.client('JYCCALL', 'JyObject_loadDataComplate', '');
  assert.ok(p.named('loadDataComplete').length, 'the panel asks to be shown once its list is in');

  // An OA item: "0" is unread; ignoring it leaves it read, not unread.
  p.client('JYCCALL', 'JyObject_setNewMessage', { MSG: { type: 'norviktype1', unreadCount: '1', dataList: [
    { itemid: 'oa9', name: 'Approval', fromtype: 'norviktype1', body: 'please sign', unreadmsg: '0',
      datetime: '2026-12-14 11:00:00', timestamp: '300', state: '', messageLink: 'http://oa.example.test/9' }] } });
  const oa = () => p.doc.querySelector('#recentList li[data-id="oa9"]');
  assert.ok(oa().querySelector('.badge'));
  p.client('JYCCALL', 'JyObject_setIgnoreMessage', { MSG: { ignroID: 'oa9', ignrotype: 'norviktype1', unreadCount: '0' } });
  assert.strictEqual(oa().querySelector('.badge'), null);
  p.dblclick(oa());
  assert.deepStrictEqual(p.last('openNorvikMsg'), ['openNorvikMsg', 'oa9', 'http://oa.example.test/9']);

  p.dblclick(p.doc.querySelector('#recentList li[data-id="bob@example.test"]'));
  assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', 'bob@example.test']);

  p.type('search', 'bo');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepStrictEqual(p.last('getMemberInfoWithLike'), ['getMemberInfoWithLike', 'bo']);
  p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'people', searchtext: 'bo', dataList: [
    { id: 'bob@example.test', name: 'Bob', photo: '', accountName: 'Sales', online: '1' }] } });
  assert.match(p.$('searchList').textContent, /Bob/);
  assert.ok(!p.$('paneSearch').classList.contains('hidden'), 'the results are shown');
  assert.ok(p.$('paneRecent').classList.contains('hidden'));
  p.click(p.$('tabOrg'));
  assert.ok(!p.$('paneOrg').classList.contains('hidden'));
  assert.ok(p.$('paneSearch').classList.contains('hidden'));

  p.client('CCallOaTreeJs', 'setAllAccounts', { value: [{ name: 'Head office', type: 'account', id: 'U1',
    onlinesize: 0, membercount: 3, path: '0001', shortid: 1 }], orgupdated: '1', item: 'ok', id: '', path: '' });
  assert.deepStrictEqual(p.last('oatree'), ['oatree', 'getfirstdept', '0001', '']);
  p.client('CCallOaTreeJs', 'setOrgChildListByJson', { value: [{ name: 'Sales', type: 'department', id: 'D1',
    onlinesize: 1, membercount: 2, path: '00010001', shortid: 1 }], orgupdated: '1', item: 'ok', id: '',
    path: '0001' });
  const dept = [...p.doc.querySelectorAll('.tree .node')].find((n) => /Sales/.test(n.textContent));
  p.click(dept);
  assert.deepStrictEqual(p.last('oatree'), ['oatree', 'getdept', '00010001', 'D1']);
  p.client('CCallOaTreeJs', 'setdeptByJson', { value: [{ name: 'Bob', type: 'people', id: 'bob@example.test',
    onlinesize: '0', membercount: 0, path: '', online: '1' }], orgupdated: '1', item: 'ok', id: 'D1',
    path: '00010001' });
  const bob = p.doc.querySelector('.node[data-jid="bob@example.test"]');
  assert.ok(bob);
  p.client('CCallOaTreeJs', 'online', { id: 'bob@example.test', status: '2', orgupdated: '1',
    oa: [{ itemID: 'D1', type: 'Department', oapath: '00010001', size: 0, count: 2 }] });
  assert.strictEqual(bob.querySelector('.dot').className, 'dot away');
  assert.strictEqual(dept.querySelector('.count').textContent, '(0/2)');
  p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '3' } });
  assert.ok(!p.$('linkNotice').classList.contains('hidden'));
  p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
  assert.ok(p.$('linkNotice').classList.contains('hidden'));
  p.dblclick(bob);
  assert.deepStrictEqual(p.last('oatree'), ['oatree', 'doubleclick', 'bob@example.test', '']);
});

flow('warning box: text, answer with the close choice, height as a number', async () => {
  const p = await openPage('norvik_tooltip.html', 'JSCallAsCreateWarnFunction', { getLanguageType: 'en_us' });
  assert.ok(p.named('loadComplete').length);
  p.client('JYCALL', 'JyToTipObj_setNewTip', { MSG: [{ showTitle: 'Close Vantro?', showModlue: 'confirm', tipType: 5 }] });
  assert.strictEqual(p.$('text').textContent, 'Close Vantro?');
  assert.strictEqual(typeof p.last('toolTipHeight')[1], 'number');
  p.click(p.$('btnOk'));
  assert.deepStrictEqual(p.last('setResult'), ['setResult', 'ok', 'exit', '0']);
  p.click(p.$('btnOk'));
  assert.strictEqual(p.named('setResult').length, 1, 'answered once');
});

flow('history: the shown conversation, its last page, paging and search', async () => {
  const p = await openPage('jy_msg_record.html', 'JSCallAsChatHistoryFunction', {
    getLanguageType: 'en_us',
    getHistoryCount: (a) => JSON.stringify({ MSG: [{ count: a[4] ? '3' : '45', pages: a[4] ? '1' : '3' }] }),
  });
  p.client('JYCCALL', 'JyDialogObj_setCurrentUser', { MSG: [{ itemid: 'alice@example.test', name: 'Alice' }] });
  p.client('JYCCALL', 'JyDialogObj_setRecentlyChatList', { MSG: [
    { itemid: 'carol@example.test', name: 'Carol', photo: '', isShow: '0' },
    { itemid: 'bob@example.test', name: 'Bob', photo: '', isShow: '1' }] });
  assert.deepStrictEqual(p.last('getHistoryCount'), ['getHistoryCount', 'bob@example.test', '', '1', '']);
  assert.deepStrictEqual(p.last('getHistoryRecords'), ['getHistoryRecords', 'bob@example.test', '', '1', '', 3]);
  p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: [{ itemid: 'bob@example.test', name: 'Bob', count: 1,
    body: [{ id: '7', itemid: 'alice@example.test', name: 'Alice', time: '2026-12-01 10:00:00', msgtype: 'chat',
             content: 'from the archive' }] }] });
  assert.match(p.$('messages').textContent, /from the archive/);
  assert.ok(p.doc.querySelector('.msg.mine'));
  // A late page of another conversation does not replace this one.
  p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: [{ itemid: 'carol@example.test', body: [
    { itemid: 'carol@example.test', name: 'Carol', msgtype: 'chat', content: 'other chat' }] }] });
  assert.match(p.$('messages').textContent, /from the archive/);
  p.click(p.$('prev'));
  assert.strictEqual(p.last('getHistoryRecords')[5], 2);
  p.$('keyword').value = 'plan';
  p.$('filter').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
  assert.deepStrictEqual(p.last('getHistoryCount'), ['getHistoryCount', 'bob@example.test', '', '1', 'plan']);
  assert.deepStrictEqual(p.last('getHistoryRecords'), ['getHistoryRecords', 'bob@example.test', '', '1', 'plan', 1]);
});

flow('popup: a chat message opens its chat; pinning and closing', async () => {
  const p = await openPage('msg_push.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
  assert.ok(p.named('loadComplete').length);
  p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [{ itemid: 'bob@example.test', name: 'Bob', photo: '',
    msgtype: 'chat', online: '1', state: '', fromjid: 'bob@example.test', fromname: 'Bob', body: 'lunch?',
    filename: '', datatime: '2026-12-14 12:00:00', unreadmsg: '1', istemp: '0' }] });
  const item = p.$('items').firstChild;
  assert.match(item.textContent, /lunch\?/);
  p.click(item);
  assert.deepStrictEqual(p.last('openChatWnd'), ['openChatWnd', 'bob@example.test']);
  p.$('pin').checked = true;
  p.$('pin').dispatchEvent(new p.w.Event('change'));
  assert.deepStrictEqual(p.last('notMoveMsgBox'), ['notMoveMsgBox', '1']);
  p.client('JYCCALL', 'JyMsgBox_setUnTop', { MSG: {} });
  assert.strictEqual(p.$('pin').checked, false);
  p.click(p.$('btnClose'));
  assert.deepStrictEqual(p.last('closeMegBox'), ['closeMegBox']);
});

flow('person card and settings', async () => {
  const card = await openPage('info.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
  card.w.setPersonInfo(JSON.stringify({ MSG: [{ itemid: 'bob@example.test', name: 'Bob', department: 'Sales',
    mail: 'bob@example.test', ismy: 'false' }] }));
  assert.strictEqual(card.$('name').textContent, 'Bob');
  assert.strictEqual(card.$('department').textContent, 'Sales');

  const s = await openPage('jy_set.html', 'JSCallAsFunction', {
    getLanguageType: 'en_us',
    get_setting_param: (a) => JSON.stringify({ MSG: [a[1] === 'com'
      ? { pagename: 'com', keepMainWndTop: '0', jy_set_closeType: '1', default_language: 'en_us' }
      : { pagename: a[1] }] }),
  });
  s.client('JYCCALL', 'reinit', '');
  assert.deepStrictEqual(s.named('get_setting_param').map((c) => c[1]), ['com', 'msg', 'file', 'hotKey']);
  s.doc.querySelector('[data-key="com/keepMainWndTop"]').checked = true;
  s.click(s.$('btnSave'));
  assert.deepStrictEqual(s.last('set_setting_param'), ['set_setting_param', 'com/keepMainWndTop/1']);
  assert.ok(s.named('makesure').length);
});

(async () => {
  let failed = 0;
  for (const f of flows) {
    try {
      await f.fn();
      console.log(`ok   ${f.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${f.name}\n${e.stack}`);
    }
  }
  process.exit(failed ? 1 : 0);
})();
