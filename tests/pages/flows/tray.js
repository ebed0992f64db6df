// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  // The client says which conversation is a group's: the group service
  // here is not named "group...", and a person's address holds "@group".
  const chat = (id, name, unread, extra) => Object.assign({ itemid: id, isgroup: '0', name, fromtype: 'im',
    body: 'hi ' + name, unreadmsg: String(unread), datetime: '2026-12-14 09:00:00', timestamp: '100', state: '',
    photo: '' }, extra);

  flow('tray list: shown for a category, opens, ignores, pins, follows the client', async () => {
    const p = await openPage('msg_list.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    const rows = () => [...p.$('items').querySelectorAll('li[data-key]')];
    // The main panel's "ALL" list, then every conversation ("im").
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'ALL', unreadCount: '3', dataList: [
      chat('bob@example.test', 'Bob', 2),
      { itemid: 'mail7', name: 'Carol', fromtype: 'norviktype4', messagetype: '745819', body: 'figures',
        unreadmsg: '0', datetime: '2026-12-14 08:00:00', timestamp: '90', state: '' },
      { itemid: 'oa9', name: 'Approval', fromtype: 'norviktype1', messagetype: '5', unreadmsg: '0',
        messageLink: 'http://oa.example.test/9', datetime: '2026-12-14 07:00:00', timestamp: '80', state: '' }] } });
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'im', unreadCount: '2', dataList: [
      chat('bob@example.test', 'Bob', 2), chat('dan@example.test', 'Dan', 0, { timestamp: '200' }),
      chat('team@rooms.example.test', 'Team', 0, { isgroup: '1', fromname: 'Eve', timestamp: '50' }),
      chat('gina@groupware.example.test', 'Gina', 0, { fromname: 'Gina', timestamp: '40' })] } });
    assert.deepStrictEqual(rows().map((r) => r.getAttribute('data-key')),
      ['im|dan@example.test', 'im|bob@example.test', 'im|team@rooms.example.test', 'im|gina@groupware.example.test'],
      'newest first');
    assert.strictEqual(p.$('count').textContent, '2');
    assert.match(rows()[2].textContent, /Eve: hi Team/, 'a group line names its writer');
    // The store changed Dan's: a recalled picture, read; the list follows.
    p.client('JYCCALL', 'JyObject_updateRecentItems', { MSG: { type: 'ALL', unreadCount: '', dataList: [
      chat('dan@example.test', 'Dan', 0, { timestamp: '200', messagetype: 'cancel_chat', fromname: 'Dan', body: '' }),
      chat('gina@groupware.example.test', 'Gina', 0, { fromname: 'Gina', timestamp: '40', messagetype: 'image', body: '' })] } });
    assert.match(rows()[0].textContent, /Dan recalled a message/);
    assert.match(rows()[3].textContent, /\[Picture\]/);
    assert.strictEqual(rows().length, 4);
    assert.doesNotMatch(rows()[3].textContent, /Gina: /, "a person's line does not");
    // A person's conversation shows the person's presence as it changes.
    const dotOf = (id) => p.doc.querySelector(`li[data-key="im|${id}"] .dot`);
    assert.strictEqual(dotOf('bob@example.test').className, 'dot offline');
    assert.strictEqual(dotOf('team@rooms.example.test'), null, 'a group has none');
    assert.strictEqual(dotOf('gina@groupware.example.test').className, 'dot offline');
    p.client('JYCCALL', 'JyObject_setMemberOnline', { MSG: [{ itemid: 'bob@example.test', online: '2' }] });
    assert.strictEqual(dotOf('bob@example.test').className, 'dot away');

    // The round panel asks for the mails: the list arms its showing.
    p.client('JYCCALL', 'JyObject_setShowMsgType', { MSG: { type: 'norviktype4' } });
    assert.deepStrictEqual(p.last('showMsgListWnd'), ['showMsgListWnd']);
    assert.strictEqual(p.$('title').textContent, 'Mail & notices');
    assert.strictEqual(rows().length, 1);
    p.click(rows()[0]);
    assert.deepStrictEqual(p.last('openMailForMain'), ['openMailForMain', 'mail7']);
    p.client('JYCCALL', 'JyObject_setShowMsgType', { MSG: { type: 'norviktype1' } });
    p.click(rows()[0]);
    assert.deepStrictEqual(p.last('openNorvikMsg'), ['openNorvikMsg', 'oa9', 'http://oa.example.test/9']);

    // With the pointer on the list, a new category only changes it.
    p.$('box').dispatchEvent(new p.w.MouseEvent('mouseenter'));
    const asked = p.named('showMsgListWnd').length;
    p.click(p.doc.querySelector('#types button[data-type="im"]'));
    assert.deepStrictEqual(p.last('getHistoryMessage'), ['getHistoryMessage', 'im']);
    p.client('JYCCALL', 'JyObject_setShowMsgType', { MSG: { type: 'im' } });
    assert.strictEqual(p.named('showMsgListWnd').length, asked);

    // Actions on a conversation, and the client's answers to them.
    const bob = () => p.doc.querySelector('li[data-key="im|bob@example.test"]');
    p.click(bob().querySelector('[data-action="ignore"]'));
    assert.deepStrictEqual(p.last('ignore'), ['ignore', 'im', 'bob@example.test']);
    assert.strictEqual(bob().querySelector('.badge'), null);
    p.click(bob().querySelector('[data-action="pin"]'));
    assert.deepStrictEqual(p.last('setTopMessage'), ['setTopMessage', 'im', 'bob@example.test']);
    assert.strictEqual(rows()[0], bob(), 'pinned first');
    p.client('JYCCALL', 'JyObject_setUnTopMsg', { MSG: { itemid: 'bob@example.test' } });
    assert.ok(!bob().classList.contains('pinned'));
    p.client('JYCCALL', 'JyObject_setNewMessage', { MSG: { type: 'im', unreadCount: '0', dataList: [
      chat('dan@example.test', 'Dan', 3, { timestamp: '300' })] } });
    assert.strictEqual(p.$('count').textContent, '3');
    p.click(p.$('btnIgnoreAll'));
    assert.deepStrictEqual(p.last('ignoreAll'), ['ignoreAll', 'im']);
    p.client('JYCCALL', 'JyObject_setIgnoreAll', { MSG: { ignoretype: 'im' } });
    assert.strictEqual(p.$('count').textContent, '');
    p.click(p.doc.querySelector('li[data-key="im|dan@example.test"]'));
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', 'dan@example.test']);
    p.client('JYCCALL', 'JyObject_setRemoveMessage', { MSG: { ignroID: 'dan@example.test', ignrotype: 'im', unreadCount: '0' } });
    assert.strictEqual(p.doc.querySelector('li[data-key="im|dan@example.test"]'), null);
    p.client('JYCCALL', 'JyObject_setGroupStatus', { MSG: { msgType: 'no' } });
    assert.strictEqual(p.doc.querySelector('li[data-key="im|team@rooms.example.test"]'), null, 'groups are off');
    assert.ok(p.doc.querySelector('li[data-key="im|gina@groupware.example.test"]'), 'people stay');

    // Leaving hides it (200 ms later); the close button at once; a relogin empties it.
    p.$('box').dispatchEvent(new p.w.MouseEvent('mouseleave'));
    assert.deepStrictEqual(p.last('hiddenMsgListWnd'), ['hiddenMsgListWnd']);
    p.click(p.$('btnClose'));
    assert.deepStrictEqual(p.last('exitWnd'), ['exitWnd']);
    p.client('JYCCALL', 'relogin', '');
    assert.strictEqual(rows().length, 0);
    for (const c of p.calls) assert.ok(kinds(c).every((k) => k === 'string'), `${c[0]}: texts only`);
  });

  flow('round panel: counts on the marks, the list on a mark, a mark moved, back to the main panel', async () => {
    const p = await openPage('tray.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(p.named('loadComplete').length);
    const mark = (t) => p.doc.querySelector(`.mark[data-type="${t}"]`);
    const places = () => [...p.doc.querySelectorAll('.mark')].map((m) => m.getAttribute('data-type'));
    p.client('JYCCALL', 'JyObject_setCurrentUserInfo', { MSG: [{ itemid: 'alice@example.test', name: 'Alice',
      photo: '', online: '1' }] });
    assert.strictEqual(p.$('myName').textContent, 'Alice');
    // The marks count what the client counts; the lists and reads in
    // between change no mark (the client sends its counts after each).
    p.client('JYCCALL', 'JyObject_setUnReadCount', { MSG: [{ type: 'im', unreadCount: '2', location: '' },
      { type: 'norviktype1', unreadCount: '1', location: '' }] });
    assert.strictEqual(mark('im').querySelector('.badge').textContent, '2');
    assert.strictEqual(p.$('total').textContent, '3');
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: { type: 'ALL', unreadCount: '3', dataList: [
      chat('bob@example.test', 'Bob', 5)] } });
    p.client('JYCCALL', 'JyObject_setIgnoreMessage', { MSG: { ignroID: 'oa9', ignrotype: 'norviktype1', unreadCount: '0' } });
    p.client('JYCCALL', 'JyObject_setIgnoreAll', { MSG: { ignoretype: 'ALL' } });
    p.client('JYCCALL', 'JyObject_setRemoveMessage', { MSG: { ignroID: 'bob@example.test', ignrotype: 'im', unreadCount: '0' } });
    assert.strictEqual(p.$('total').textContent, '3');
    // A new message's mark shows it came.
    p.client('JYCCALL', 'JyObject_setNewMessage', { MSG: { type: 'im', unreadCount: '0', dataList: [chat('eve@example.test', 'Eve', 1)] } });
    assert.ok(mark('im').classList.contains('fresh'));
    // The client's counts place the marks by the stored order.
    p.client('JYCCALL', 'JyObject_setUnReadCount', { MSG: [{ type: 'im', unreadCount: '4', location: '1' },
      { type: 'norviktype1', unreadCount: '0', location: '' }, { type: 'norviktype2', unreadCount: '1', location: '0' },
      { type: 'norviktype3', unreadCount: '0', location: '' }, { type: 'norviktype4', unreadCount: '0', location: '' }] });
    assert.deepStrictEqual(places(), ['norviktype2', 'im', 'norviktype1', 'norviktype3', 'norviktype4']);
    assert.strictEqual(p.$('total').textContent, '5');

    // Resting on a mark opens the tray list for it; leaving lets it go.
    mark('im').dispatchEvent(new p.w.MouseEvent('mouseenter'));
    assert.deepStrictEqual(p.last('showMsgListWnd'), ['showMsgListWnd', 'im', 4]);
    mark('im').dispatchEvent(new p.w.MouseEvent('mouseleave'));
    assert.deepStrictEqual(p.last('hiddenMsgListWnd'), ['hiddenMsgListWnd']);

    // Dragged onto the top place, "im" swaps with what stood there.
    const at = (m) => ({ x: parseInt(m.style.left, 10), y: parseInt(m.style.top, 10) });
    const top = at(mark('norviktype2'));
    const from = at(mark('im'));
    mark('im').dispatchEvent(new p.w.MouseEvent('mousedown', { bubbles: true, button: 0, clientX: from.x, clientY: from.y }));
    p.doc.dispatchEvent(new p.w.MouseEvent('mousemove', { clientX: top.x + 20, clientY: top.y + 5 }));
    p.doc.dispatchEvent(new p.w.MouseEvent('mouseup', { clientX: top.x + 2, clientY: top.y + 3 }));
    assert.deepStrictEqual(p.last('setMsgTypeLocation'), ['setMsgTypeLocation', 'im,norviktype2,norviktype1,norviktype3,norviktype4']);
    assert.deepStrictEqual(places().slice(0, 2), ['im', 'norviktype2']);

    // Link state, the picture behind, the own photo, back to the main panel, OA.
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    assert.ok(!p.$('offline').classList.contains('hidden'));
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '3' } });
    assert.ok(p.$('offline').classList.contains('hidden'));
    p.client('JYCCALL', 'JyObject_setBackGround', { MSG: { imagePath: '/tmp/tray/window.png' } });
    assert.match(p.$('desk').style.backgroundImage, /file:\/\/\/tmp\/tray\/window\.png/);
    p.client('JYCCALL', 'JyObject_setBackGround', { MSG: { imagePath: 'http://x.example.test/a.png' } });
    assert.strictEqual(p.$('desk').style.backgroundImage, '', 'only a local picture');
    p.client('JYCCALL', 'JyObject_setSelfPhoto', { MSG: { photo: '/photos/a.png' } });
    assert.match(p.$('myAvatar').innerHTML, /file:\/\/\/photos\/a\.png/);
    p.client('JYCCALL', 'JyObject_focusWnd', { MSG: {} });
    assert.ok(p.$('round').classList.contains('focus'));
    p.client('JYCCALL', 'JyObject_blurWnd', { MSG: {} });
    assert.ok(!p.$('round').classList.contains('focus'));
    p.client('JYCCALL', 'JyObject_setCurrentUserOnlieInfo', { MSG: [{ itemid: 'alice@example.test', online: '3' }] });
    assert.ok(p.$('me').classList.contains('busy'));
    p.client('JYCCALL', 'JyObject_setUnReadCount', { MSG: [{ type: 'im', unreadCount: '0', location: '' },
      { type: 'norviktype2', unreadCount: '0', location: '' }] });
    assert.strictEqual(p.$('total').textContent, '');
    p.click(p.$('me'));
    assert.deepStrictEqual(p.last('switchMainWnd'), ['switchMainWnd']);
    p.click(p.$('btnOa'));
    assert.deepStrictEqual(p.last('openPersonalspace'), ['openPersonalspace']);
    p.client('JYCCALL', 'JyObject_setOutLineMessage', { MSG: { msgType: '1' } });
    p.client('JYCCALL', 'relogin', '');
    assert.strictEqual(p.$('myName').textContent, '');
    assert.ok(p.$('offline').classList.contains('hidden'), 'no offline mark of the last login');
  });
};
