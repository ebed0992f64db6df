// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('main panel: login data, recent list, opening a chat, search, organisation tree', async () => {
    const p = await openPage('jy_index.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(p.named('loadComplete').length);
    p.client('JYCCALL', 'JyObject_setCurrentUserInfo', { MSG: [{ itemid: 'alice@example.test', name: 'Alice',
      online: '1', sign: 'busy day' }] });
    // What is unread, and every kept item of each category ("All" shows them read or not).
    assert.deepStrictEqual(p.named('getHistoryMessage').map((c) => c[1]),
      ['ALL', 'im', 'norviktype1', 'norviktype2', 'norviktype3', 'norviktype4']);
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
    assert.strictEqual(p.named('sendCountToC').length, 0, 'the tray hears the counts from the client');
    // New counts between a category's press and release: the button pressed
    // is still the one released, so the click is not lost.
    const oaButton = p.doc.querySelector('#categories [data-category="norviktype1"]');
    assert.strictEqual(oaButton.querySelector('.badge').textContent, '1');
    p.client('JYCCALL', 'JyObject_setUnReadCount', { MSG: [{ type: 'norviktype1', unreadCount: '4', location: '' }] });
    assert.strictEqual(p.doc.querySelector('#categories [data-category="norviktype1"]'), oaButton);
    assert.strictEqual(oaButton.querySelector('.badge').textContent, '4');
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
    // Stored messages removed: the item shows the one now last, or none.
    const bobRow = () => p.doc.querySelector('#recentList li[data-id="bob@example.test"]').textContent;
    p.client('JYCCALL', 'JyObject_ResetImRecentlyPanel', { MSG: [{ itemid: 'bob@example.test', fromname: 'Bob',
      body: 'an older line', datetime: '2026-12-14 08:00:00', messagetype: 'chat' }] });
    assert.match(bobRow(), /an older line/);
    p.client('JYCCALL', 'JyObject_ClearImRecentlyPanel', { MSG: [{ itemid: 'bob@example.test' }] });
    assert.doesNotMatch(bobRow(), /an older line|see you/);
    // The client's fresh items after the store changed (read, recalled,
    // renamed) take the items' places; the list keeps the others.
    p.client('JYCCALL', 'JyObject_updateRecentItems', { MSG: { type: 'ALL', unreadCount: '', dataList: [
      { itemid: 'bob@example.test', name: 'Bob B.', fromtype: 'im', messagetype: 'cancel_chat', fromname: 'Bob',
        body: '', unreadmsg: '0', datetime: '2026-12-14 09:00:00', timestamp: '100', state: '' },
      { itemid: 'oa9', name: 'Approval', fromtype: 'norviktype1', body: 'please sign', unreadmsg: '1',
        datetime: '2026-12-14 11:00:00', timestamp: '300', state: '' }] } });
    assert.match(bobRow(), /Bob B\./);
    assert.match(bobRow(), /Bob recalled a message/);
    assert.strictEqual(p.doc.querySelector('#recentList li[data-id="bob@example.test"] .badge'), null);
    assert.ok(p.doc.querySelector('#recentList li[data-id="carol@example.test"]'), 'the others stay');
    assert.strictEqual(oa().querySelector('.badge'), null);
    p.client('JYCCALL', 'JyObject_updateRecentItems', { MSG: { type: 'ALL', unreadCount: '', dataList: [
      { itemid: 'bob@example.test', name: 'Bob B.', fromtype: 'im', messagetype: 'cancel_chat_re', fromname: 'Alice',
        body: '', unreadmsg: '0', datetime: '2026-12-14 09:00:00', timestamp: '100', state: '' }] } });
    assert.match(bobRow(), /You recalled a message/);

    p.type('search', 'bo');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepStrictEqual(p.last('getMemberInfoWithLike'), ['getMemberInfoWithLike', 'bo']);
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'people', searchtext: 'bo', dataList: [
      { id: 'bob@example.test', name: 'Bob', photo: '', accountName: 'Sales', online: '1' }] } });
    assert.match(p.$('searchList').textContent, /Bob/);
    assert.ok(!p.$('paneSearch').classList.contains('hidden'), 'the results are shown');
    // The next kinds' answers add their rows; Bob's row stays the element
    // the pointer is on (a new one would take his card away).
    const bobResult = p.doc.querySelector('#searchList li[data-id="bob@example.test"]');
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'group', searchtext: 'bo', dataList: [
      { id: 'g2@group.example.test', name: 'Board', photo: '' }] } });
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'norvik', searchtext: 'bo', dataList: [] } });
    assert.strictEqual(p.doc.querySelector('#searchList li[data-id="bob@example.test"]'), bobResult);
    assert.deepStrictEqual([...p.$('searchList').children].map((li) => li.getAttribute('data-id')),
      ['bob@example.test', 'g2@group.example.test']);
    assert.ok(p.$('paneRecent').classList.contains('hidden'));
    p.click(p.$('tabOrg'));
    assert.ok(!p.$('paneOrg').classList.contains('hidden'));
    assert.ok(p.$('paneSearch').classList.contains('hidden'));

    p.client('JYCCALL', 'setAllAccounts', { value: [{ name: 'Head office', type: 'account', id: 'U1',
      onlinesize: 0, membercount: 3, path: '0001', shortid: 1 }], orgupdated: '1', item: 'ok', id: '', path: '' });
    assert.deepStrictEqual(p.last('oatree'), ['oatree', 'getfirstdept', '0001', '']);
    p.client('JYCCALL', 'setOrgChildListByJson', { value: [{ name: 'Sales', type: 'department', id: 'D1',
      onlinesize: 1, membercount: 2, path: '00010001', shortid: 1 }], orgupdated: '1', item: 'ok', id: '',
      path: '0001' });
    const dept = [...p.doc.querySelectorAll('.tree .node')].find((n) => /Sales/.test(n.textContent));
    p.click(dept);
    assert.deepStrictEqual(p.last('oatree'), ['oatree', 'getdept', '00010001', 'D1']);
    p.client('JYCCALL', 'setdeptByJson', { value: [{ name: 'Bob', type: 'people', id: 'bob@example.test',
      onlinesize: '0', membercount: 0, path: '', online: '1' }], orgupdated: '1', item: 'ok', id: 'D1',
      path: '00010001' });
    const bob = p.doc.querySelector('.node[data-jid="bob@example.test"]');
    assert.ok(bob);
    p.client('JYCCALL', 'online', { id: 'bob@example.test', status: '2', orgupdated: '1',
      oa: [{ itemID: 'D1', type: 'Department', oapath: '00010001', size: 0, count: 2 }] });
    assert.strictEqual(bob.querySelector('.dot').className, 'dot away');
    assert.strictEqual(dept.querySelector('.count').textContent, '(0/2)');
    // Every row of the person follows, the recent list's too, also when drawn again.
    const recentBob = () => p.doc.querySelector('#recentList li[data-id="bob@example.test"] .dot');
    assert.strictEqual(recentBob().className, 'dot away');
    p.client('JYCCALL', 'JyObject_ClearImRecentlyPanel', { MSG: [{ itemid: 'bob@example.test' }] });
    assert.strictEqual(recentBob().className, 'dot away');
    assert.strictEqual(p.doc.querySelector('#searchList li[data-id="bob@example.test"] .dot').className, 'dot away');
    // "1" the link is lost (the banner shows), "3" it is back.
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    assert.ok(!p.$('linkNotice').classList.contains('hidden'));
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '3' } });
    assert.ok(p.$('linkNotice').classList.contains('hidden'));
    p.dblclick(bob);
    assert.deepStrictEqual(p.last('oatree'), ['oatree', 'doubleclick', 'bob@example.test', '']);
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    p.client('JYCCALL', 'relogin', '');
    assert.ok(p.$('linkNotice').classList.contains('hidden'), 'no banner of the last login');
  });

  flow('main panel: while the link is down the own status reads offline and every dot says nothing; both come back', async () => {
    const p = await openPage('jy_index.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    p.client('JYCCALL', 'JyObject_setCurrentUserInfo', { MSG: [{ itemid: 'alice@example.test', name: 'Alice', online: '2' }] });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'im', unreadCount: '0', dataList: [
      { itemid: 'bob@example.test', name: 'Bob', fromtype: 'im', body: 'hi', unreadmsg: '0', online: '1',
        datetime: '2026-12-14 09:00:00', timestamp: '100', state: '' }] } });
    const bobDot = () => p.doc.querySelector('#recentList li[data-id="bob@example.test"] .dot');
    assert.strictEqual(bobDot().className, 'dot online');
    assert.strictEqual(p.$('myStatus').value, '2');

    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    assert.strictEqual(p.$('myStatus').value, '0');
    assert.match(p.$('myStatus').selectedOptions[0].textContent, /Offline/);
    assert.ok(p.$('myStatus').disabled, 'no status is chosen without a session');
    assert.strictEqual(bobDot().className, 'dot unknown');
    // Drawn again or told while down: still nothing said.
    p.client('JYCCALL', 'JyObject_ClearImRecentlyPanel', { MSG: [{ itemid: 'bob@example.test' }] });
    p.client('JYCCALL', 'online', { id: 'bob@example.test', status: '3', orgupdated: '1', oa: [] });
    assert.strictEqual(bobDot().className, 'dot unknown');
    p.client('JYCCALL', 'JyObject_setCurrentUserOnlieInfo', { MSG: [{ online: '1' }] });
    assert.strictEqual(p.$('myStatus').value, '0');

    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '3' } });
    assert.strictEqual(p.$('myStatus').value, '1', 'the status the client told last');
    assert.ok(!p.$('myStatus').disabled);
    assert.strictEqual(bobDot().className, 'dot busy', 'the last word about Bob');
  });

  flow('main panel: while the link is down the online counts of the tree and the friend groups are not known', async () => {
    const p = await panel({});
    p.client('JYCCALL', 'setAllAccounts', { value: [{ name: 'Acme', type: 'account', id: 'U1', path: '0001',
      membercount: '5', onlinesize: '2' }] });
    const unit = p.doc.querySelector('#orgTree .node[data-path="0001"] .count');
    assert.ok(unit, p.$('orgTree').innerHTML);
    assert.strictEqual(unit.textContent, '(2/5)');
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    assert.strictEqual(unit.textContent, '(?/5)');
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '3' } });
    assert.strictEqual(unit.textContent, '(2/5)');
  });

  // A panel logged in as Alice, with its first data asked.
  async function panel(answers) {
    const p = await openPage('jy_index.html', 'JSCallAsFunction', Object.assign({ getLanguageType: 'en_us',
      getNoticeMod: 'true', getGroupStatus: 'yes' }, answers));
    p.client('JYCCALL', 'JyObject_setCurrentUserInfo', { MSG: [{ itemid: 'alice@example.test', name: 'Alice', online: '1' }] });
    p.menu = (el, id) => {
      el.dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
      const item = p.doc.querySelector(`.menu li[data-menu="${id}"]`);
      assert.ok(item, `menu entry ${id}`);
      p.click(item);
    };
    return p;
  }

  flow('main panel: a group or a person as the client says, whatever the address holds', async () => {
    const p = await panel();
    // The group service is not named "group..."; a person's login and domain hold "group".
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'im', unreadCount: '0', dataList: [
      { itemid: 'team@rooms.example.test', isgroup: '1', name: 'Team', fromtype: 'im', fromname: 'Eve',
        body: 'agenda', unreadmsg: '0', timestamp: '100', online: '0' },
      { itemid: 'mygroup@groupware.example.test', isgroup: '0', name: 'Gina', fromtype: 'im', fromname: 'Gina',
        body: 'hello', unreadmsg: '0', timestamp: '90', online: '1' }] } });
    const row = (id) => p.doc.querySelector(`#recentList li[data-id="${id}"]`);
    const menuIds = (id) => {
      row(id).dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
      const ids = [...p.doc.querySelectorAll('.menu li[data-menu]')].map((li) => li.getAttribute('data-menu'));
      p.w.document.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Escape' }));
      return ids;
    };
    assert.strictEqual(row('team@rooms.example.test').querySelector('.line2').textContent, 'Eve: agenda');
    assert.strictEqual(row('team@rooms.example.test').getAttribute('data-jid'), null, 'a group shows no presence');
    assert.ok(!menuIds('team@rooms.example.test').includes('card'), 'a group has no person card');
    assert.strictEqual(row('mygroup@groupware.example.test').querySelector('.line2').textContent, 'hello');
    assert.strictEqual(row('mygroup@groupware.example.test').getAttribute('data-jid'), 'mygroup@groupware.example.test');
    assert.ok(menuIds('mygroup@groupware.example.test').includes('card'));
  });

  flow('main panel: an OA category of 45 messages, sent in pages of 20, shows all 45, pinned then newest', async () => {
    const p = await panel();
    p.click(p.doc.querySelector('#categories [data-category="norviktype1"]'));
    assert.deepStrictEqual(p.last('getHistoryMessage'), ['getHistoryMessage', 'norviktype1']);
    // As the client sends them: the pinned first, then newest first, 20 a page.
    const all = [];
    for (let i = 0; i < 45; i++) {
      all.push({ itemid: 'oa' + i, name: 'OA ' + i, fromtype: 'norviktype1', messagetype: '1', body: 'item ' + i,
        unreadmsg: '1', timestamp: String(i === 0 ? 10 : 5000 - i), state: i === 0 ? '2026-12-14 08:00:00' : '' });
    }
    for (let page = 0; page < 3; page++) {
      p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
        dataList: all.slice(page * 20, page * 20 + 20) } });
    }
    const ids = () => [...p.$('recentList').children].map((li) => li.getAttribute('data-id'));
    assert.strictEqual(ids().length, 45);
    assert.deepStrictEqual(ids().slice(0, 3), ['oa0', 'oa1', 'oa2'], 'the pinned, then the newest');
    assert.strictEqual(ids()[44], 'oa44');
    // Asked again, the category is what the client sends now.
    p.click(p.doc.querySelector('#categories [data-category="norviktype1"]'));
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
      dataList: all.slice(1, 21) } });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
      dataList: all.slice(21, 30) } });
    assert.strictEqual(ids().length, 29);
    assert.ok(!ids().includes('oa0'), 'a message gone since is gone from the panel');
    // A message that comes while the answer is on its way (the store read
    // before it was stored) stays: the answer's first page does not drop it.
    p.click(p.doc.querySelector('#categories [data-category="norviktype1"]'));
    p.client('JYCCALL', 'JyObject_setNewMessage', { MSG: { type: 'norviktype1', unreadCount: '1', dataList: [
      { itemid: 'oa99', name: 'OA 99', fromtype: 'norviktype1', messagetype: '1', body: 'late', unreadmsg: '0',
        timestamp: '9000', state: '' }] } });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
      dataList: all.slice(1, 21) } });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
      dataList: all.slice(21, 30) } });
    assert.strictEqual(ids().length, 30);
    assert.strictEqual(ids()[0], 'oa99', 'the late message, newest, stays');
    // Once the answer is in, the next ask replaces the category whole again.
    p.click(p.doc.querySelector('#categories [data-category="norviktype1"]'));
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'norviktype1', unreadCount: '0',
      dataList: all.slice(1, 21) } });
    assert.strictEqual(ids().length, 20);
  });

  flow('main panel: after a restart the kept conversations are listed; each kind of item opens its own way', async () => {
    const p = await panel();
    // "ALL" brings only what is unread; the read conversation comes with "im".
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'ALL', unreadCount: '0', dataList: [] } });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'im', unreadCount: '0', dataList: [
      { itemid: 'bob@example.test', name: 'Bob', fromtype: 'im', body: 'see you', unreadmsg: '0', timestamp: '100' }] } });
    assert.ok(p.$('recentEmpty').classList.contains('hidden'));
    assert.strictEqual(p.$('recentList').children.length, 1);

    const oa = (id, type, link) => ({ itemid: id, name: 'OA', fromtype: 'norviktype4', messagetype: type,
      messageLink: link, body: '<b>x</b>', unreadmsg: '0', timestamp: '200' });
    p.client('JYCCALL', 'JyObject_setNewMessage', { MSG: { type: 'norviktype4', unreadCount: '1', dataList: [
      oa('NT_1', '941745', ''), oa('EM_1', '745819', '/home/alice/.local/share/Vantro/alice/mail/1.eml'),
      oa('oa17', '17', 'http://oa.example.test/17'), oa('cloud1', '941746', 'http://cloud.example.test/1')] } });
    const row = (id) => p.doc.querySelector(`#recentList li[data-id="${id}"]`);
    assert.strictEqual(row('NT_1').querySelector('.line2').textContent, '<b>x</b>', 'shown as text');
    p.dblclick(row('NT_1'));
    assert.deepStrictEqual(p.last('showNoticeInfo'), ['showNoticeInfo', 'NT_1']);
    assert.strictEqual(row('NT_1').querySelector('.badge'), null, 'the opened notice is read');
    p.dblclick(row('EM_1'));
    assert.deepStrictEqual(p.last('openMailForMain'), ['openMailForMain', 'EM_1']);
    p.dblclick(row('oa17'));
    p.dblclick(row('cloud1'));
    assert.deepStrictEqual(p.named('openNorvikMsg'), [['openNorvikMsg', 'oa17', 'http://oa.example.test/17'],
      ['openNorvikMsg', 'cloud1', 'http://cloud.example.test/1']]);
    assert.strictEqual(p.named('openNorvikMsg').filter((c) => /\.eml/.test(c[2])).length, 0);

    // A mail and a notice found by search open the same way.
    p.type('search', 'report');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepStrictEqual(p.last('group'), ['group', 'selectLikeGroup', 'report']);
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'norvik', searchtext: 'report', dataList: [
      { id: 'EM_2', name: 'Monthly report', datetime: '2026-12-01', messageLink: '/home/alice/mail/2.eml', messagetype: '745819' },
      { id: 'NT_2', name: 'Report due', datetime: '2026-12-02', messageLink: '', messagetype: '941745' }] } });
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'group', searchtext: 'report', dataList: [
      { id: 'g1@group.example.test', name: 'Report team', photo: '' }] } });
    const found = (id) => p.doc.querySelector(`#searchList li[data-id="${id}"]`);
    p.dblclick(found('EM_2'));
    assert.deepStrictEqual(p.last('openMailForMain'), ['openMailForMain', 'EM_2']);
    p.dblclick(found('NT_2'));
    assert.deepStrictEqual(p.last('showNoticeInfo'), ['showNoticeInfo', 'NT_2']);
    p.dblclick(found('g1@group.example.test'));
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', 'g1@group.example.test']);

    // The recent list's menu: history, remove all of a category, and the footer's buttons.
    p.click(p.$('tabRecent'));
    p.menu(row('bob@example.test'), 'history');
    assert.deepStrictEqual(p.last('showHistoryWnd'), ['showHistoryWnd', 'bob@example.test', 0]);
    p.click(p.doc.querySelector('#categories [data-category="norviktype4"]'));
    assert.deepStrictEqual(p.last('getHistoryMessage'), ['getHistoryMessage', 'norviktype4']);
    p.menu(row('oa17'), 'removeAll');
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removeAll'), ['removeAll', 'norviktype4']);
    assert.strictEqual(p.$('recentList').children.length, 0);
    assert.ok(!p.$('btnNewNotice').classList.contains('hidden'), 'who may send notices sees the button');
    p.click(p.$('btnNewNotice'));
    p.click(p.$('btnRound'));
    p.click(p.$('btnOaHome'));
    assert.deepStrictEqual([p.last('showCreateNotice'), p.last('switchRoundWnd'), p.last('openQ7FirstPage')],
      [['showCreateNotice'], ['switchRoundWnd'], ['openQ7FirstPage']]);
  });

  flow('main panel: groups tab, friends tab, tree menus and live counts', async () => {
    let friendsAdded = 0;
    const p = await panel({
      friends: (a) => {
        if (a[1] === 'isfriends') return 'false';
        if (a[1] === 'getgroup') return JSON.stringify({ ITEM: [{ groupID: 'alice@example.test', groupName: 'My friends', isSpread: 'open' }] });
        if (a[1] === 'addmember') friendsAdded++;
        if (a[1] === 'addgroup') return 'alice@example.test_7';
        return undefined;
      },
      oatree: (a) => {
        if (a[1] === 'getshowcreatedeptgroupmenu') return 'true';
        if (a[1] === 'unitinfo') return JSON.stringify({ value: [{ name: 'Head office', membercount: 11, onlinesize: 3 }] });
        return '';
      },
    });
    assert.deepStrictEqual(p.last('group'), ['group', 'getGroupPriv']);
    assert.ok(p.named('group').some((c) => c[1] === 'getJoinInGroupInfo'));
    p.client('JYCCALL', 'JyObject_GetJoinInGroupInfoResult', { MSG: [
      { groupID: 'g1@group.example.test', name: 'Sales team', photo: '', mood: 'targets', groupNick: 'alice@example.test' },
      { groupID: 'g2@group.example.test', name: '<i>Ops</i>', photo: '', mood: '', groupNick: 'bob@example.test' }] });
    p.click(p.$('tabGroups'));
    const group = (id) => p.doc.querySelector(`#groupList li[data-key="${id}"]`);
    assert.strictEqual(group('g2@group.example.test').querySelector('.name').textContent, '<i>Ops</i>');
    p.dblclick(group('g1@group.example.test'));
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', 'g1@group.example.test']);
    p.menu(group('g1@group.example.test'), 'dissolve');
    assert.deepStrictEqual(p.last('group'), ['group', 'deleteGroup', 'g1@group.example.test']);
    p.menu(group('g2@group.example.test'), 'leave');
    assert.deepStrictEqual(p.last('group'), ['group', 'exitGroup', 'g2@group.example.test']);
    p.menu(group('g2@group.example.test'), 'members');
    p.menu(group('g2@group.example.test'), 'info');
    assert.deepStrictEqual(p.named('group').slice(-2).map((c) => c[1]), ['showUpdateGroupMemberInfoWnd', 'updateGroupInfo']);
    p.client('JYCCALL', 'JyObject_refreshGroup', { MSG: [{ group: 'g2@group.example.test', optionType: 'delete' }] });
    assert.strictEqual(group('g2@group.example.test'), null);
    // A group the list did not hold yet, made by the user: his to dissolve.
    p.client('JYCCALL', 'JyObject_refreshGroup', { MSG: [{ group: 'g3@group.example.test', groupName: 'New',
      groupMood: '', optionType: 'update', groupphoto: '', groupNick: 'alice@example.test' }] });
    p.menu(group('g3@group.example.test'), 'dissolve');
    assert.deepStrictEqual(p.last('group'), ['group', 'deleteGroup', 'g3@group.example.test']);
    p.click(p.$('btnNewGroup'));
    assert.deepStrictEqual(p.last('group'), ['group', 'showCeateGroupWnd']);

    // Friends: the list comes through the tree's dispatcher; a person found
    // by search is added from its menu; a removed friend goes.
    p.click(p.$('tabFriends'));
    assert.deepStrictEqual(p.last('friends'), ['friends', 'getallfriends']);
    p.client('JYCCALL', 'friends_GetAllFriends', { ITEM: [{ groupID: 'alice@example.test', groupName: 'My friends',
      isSpread: 'open', contacts: [{ itemid: 'carol@example.test', name: 'Carol', photo: '', online: '1', forCloud: 'true', sort: 0 }] }] });
    const friend = (jid) => p.doc.querySelector(`#friendList li[data-jid="${jid}"]`);
    assert.strictEqual(friend('carol@example.test').querySelector('.dot').className, 'dot online');
    const friendCount = () => p.doc.querySelector('#friendList li.fgroup .fhead .count').textContent;
    assert.strictEqual(friendCount(), '(1/1)');
    p.client('JYCCALL', 'online', { id: 'carol@example.test', status: '0', orgupdated: '1', oa: [] });
    assert.strictEqual(friend('carol@example.test').querySelector('.dot').className, 'dot offline');
    assert.strictEqual(friendCount(), '(0/1)', 'the group counts the change');
    p.type('search', 'bob');
    await new Promise((r) => setTimeout(r, 300));
    p.client('JYCCALL', 'JyObject_setSearchResult', { MSG: { type: 'people', searchtext: 'bob', dataList: [
      { id: 'bob@example.test', name: 'Bob', photo: '', accountName: 'Sales', online: '2' }] } });
    const bob = p.doc.querySelector('#searchList li[data-id="bob@example.test"]');
    assert.strictEqual(bob.querySelector('.dot').className, 'dot away');
    p.menu(bob, 'friend');
    assert.strictEqual(friendsAdded, 1);
    assert.deepStrictEqual(p.named('friends').find((c) => c[1] === 'addmember'),
      ['friends', 'addmember', 'bob@example.test', 'alice@example.test']);
    assert.deepStrictEqual(p.last('friends'), ['friends', 'getallfriends'], 'the tab is asked again');
    p.click(bob);
    assert.deepStrictEqual(kinds(p.last('showItemInfo')), ['string', 'string', 'number']);
    p.client('JYCCALL', 'delete_friends_member', 'carol@example.test');
    assert.strictEqual(friend('carol@example.test'), null);
    p.click(p.$('tabFriends'));
    p.click(p.$('btnNewFriendGroup'));
    p.$('dialogInput').value = 'Team';
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.named('friends').find((c) => c[1] === 'addgroup'), ['friends', 'addgroup', 'Team']);
    assert.ok(p.doc.querySelector('#friendList li[data-group="alice@example.test_7"]'));

    // The tree: live counts and the menus of units and departments.
    p.client('JYCCALL', 'setAllAccounts', { value: [
      { name: 'Head office', type: 'account', id: 'U1', onlinesize: 0, membercount: 11, path: '0001' },
      { name: 'Branch', type: 'account', id: 'U2', onlinesize: 0, membercount: 4, path: '0002' }] });
    p.client('JYCCALL', 'unitpeoplesize', { value: [{ path: '0001', type: 'Account', count: 11, onlinesize: 2 }],
      orgupdated: '1' });
    const unit = p.doc.querySelector('.tree .node[data-path="0001"]');
    assert.strictEqual(unit.querySelector('.count').textContent, '(2/11)');
    p.menu(unit, 'unitInfo');
    assert.match(p.doc.querySelector('.dialog').textContent, /Head office.*11.*3/);
    p.click(p.doc.querySelector('.dialog button'));
    p.click(unit);
    p.client('JYCCALL', 'setOrgChildListByJson', { value: [{ name: 'Sales', type: 'department', id: 'D1',
      onlinesize: 1, membercount: 2, path: '00010001' }], item: 'ok', id: '', path: '0001' });
    const dept = p.doc.querySelector('.tree .node[data-path="00010001"]');
    p.menu(dept, 'refresh');
    assert.deepStrictEqual(p.last('oatree'), ['oatree', 'refresh_people', 'D1', '']);
    p.menu(dept, 'deptGroup');
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('oatree'), ['oatree', 'createdeptgroup', 'D1', '']);
    // Groups turned off by the server: no tab, no department groups.
    p.client('JYCCALL', 'JyObject_setGroupStatus', { MSG: { msgType: 'no' } });
    assert.ok(p.$('tabGroups').classList.contains('hidden'));
    dept.dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true }));
    assert.strictEqual(p.doc.querySelector('.menu li[data-menu="deptGroup"]'), null);
  });

  flow('main panel: without the right to create groups the client says why', async () => {
    const p = await panel({ group: (a) => (a[1] === 'getGroupPriv' ? 'false' : undefined) });
    p.click(p.$('tabGroups'));
    p.click(p.$('btnNewGroup'));
    // Kind 1 (an alert: OK alone) and tip type 2, as the decimal texts the
    // client reads; numbers would reach it as "" and show OK and Cancel.
    assert.deepStrictEqual(p.last('group'), ['group', 'showDialog', 'You may not create groups', '1', '2']);
    p.client('JYCCALL', 'JyObject_checkHasCreatGroup', { MSG: 'mod_group_power' });
    assert.deepStrictEqual(p.last('group'), ['group', 'getGroupPriv']);
  });

  flow('main panel: the store\'s word says what cannot be stored, as text, and goes once it is empty', async () => {
    const p = await openPage('jy_index.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(p.$('storeWord').classList.contains('hidden'));
    const word = 'Messages cannot be saved: the disk holding /home/<b>x</b>/ is full. Free some space.';
    p.client('JYCCALL', 'JyObject_setStoreWord', { MSG: { word } });
    assert.ok(!p.$('storeWord').classList.contains('hidden'));
    assert.strictEqual(p.$('storeWord').textContent, word);
    assert.strictEqual(p.$('storeWord').children.length, 0, 'shown as text');
    p.client('JYCCALL', 'JyObject_setStoreWord', { MSG: { word: '' } });
    assert.ok(p.$('storeWord').classList.contains('hidden'));
  });
};
