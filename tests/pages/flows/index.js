// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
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
};
