// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('popup: a chat message opens its chat; pinning and closing', async () => {
    const p = await openPage('msg_push.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(p.named('loadComplete').length);
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [{ itemid: 'bob@example.test', isgroup: '0', name: 'Bob', photo: '',
      msgtype: 'chat', online: '1', state: '', fromjid: 'bob@example.test', fromname: 'Bob', body: 'lunch?',
      filename: '', datatime: '2026-12-14 12:00:00', unreadmsg: '1', istemp: '0' }] });
    const item = p.$('items').firstChild;
    assert.match(item.textContent, /lunch\?/);
    p.click(item);
    assert.deepStrictEqual(p.last('openChatWnd'), ['openChatWnd', 'bob@example.test']);
    // The client says which line is a group's: only there the writer comes first.
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [
      { itemid: 'team@rooms.example.test', isgroup: '1', name: 'Team', fromname: 'Eve', body: 'agenda',
        filename: '', datatime: '2026-12-14 12:01:00' },
      { itemid: 'gina@groupware.example.test', isgroup: '0', name: 'Gina', fromname: 'Gina', body: 'hello',
        filename: '', datatime: '2026-12-14 12:02:00' }] });
    const lines = [...p.$('items').querySelectorAll('.line2')].map((e) => e.textContent);
    assert.deepStrictEqual(lines.slice(0, 2), ['hello', 'Eve: agenda']);
    // A capture is a picture, not its file's name; a file is its name. A
    // conversation keeps one line, its newest, with the count the client
    // gives (shown as text).
    const top = () => [...p.$('items').querySelectorAll('.line2')].map((e) => e.textContent)[0];
    const bobs = () => [...p.$('items').children].filter((li) => li.textContent.includes('Bob'));
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [
      { itemid: 'bob@example.test', isgroup: '0', name: 'Bob', fromname: 'Bob', msgtype: 'image', body: '',
        filename: '1797505308473.png', datatime: '2026-12-14 12:03:00', unreadmsg: '2' }] });
    assert.strictEqual(top(), '[Picture]');
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [
      { itemid: 'bob@example.test', isgroup: '0', name: 'Bob', fromname: 'Bob', msgtype: 'filetrans', body: '',
        filename: 'plan.pdf', datatime: '2026-12-14 12:04:00', unreadmsg: '<b>3</b>' }] });
    assert.strictEqual(top(), '[File] plan.pdf');
    assert.strictEqual(bobs().length, 1);
    assert.strictEqual(p.$('items').firstChild.querySelector('.badge'), null);
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [
      { itemid: 'bob@example.test', isgroup: '0', name: 'Bob', fromname: 'Bob', msgtype: 'chat', body: 'and <i>this</i>',
        filename: '', datatime: '2026-12-14 12:05:00', unreadmsg: '4' }] });
    assert.deepStrictEqual([top(), bobs().length], ['and <i>this</i>', 1]);
    assert.strictEqual(p.$('items').firstChild.querySelector('.badge').textContent, '4');
    assert.strictEqual(p.$('items').children.length, 3);
    p.$('pin').checked = true;
    p.$('pin').dispatchEvent(new p.w.Event('change'));
    assert.deepStrictEqual(p.last('notMoveMsgBox'), ['notMoveMsgBox', '1']);
    p.client('JYCCALL', 'JyMsgBox_setUnTop', { MSG: {} });
    assert.strictEqual(p.$('pin').checked, false);
    p.click(p.$('btnClose'));
    assert.deepStrictEqual(p.last('closeMegBox'), ['closeMegBox']);
  });

  flow('popup: an item put anew between the press and the release still opens its chat', async () => {
    const p = await openPage('msg_push.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    const bob = (body, unread) => ({ MSG: [{ itemid: 'bob@example.test', isgroup: '0', name: 'Bob', fromname: 'Bob',
      msgtype: 'chat', body, filename: '', datatime: '2026-12-14 12:00:00', unreadmsg: unread }] });
    const mouse = (type, el) => el.dispatchEvent(new p.w.MouseEvent(type, { bubbles: true, button: 0 }));
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', bob('lunch?', '1'));
    // The count changes while the button is down: the pressed item is gone
    // and the browser sends no click; the release opens the new one.
    mouse('mousedown', p.$('items').firstChild.querySelector('.name'));
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', bob('lunch?', '2'));
    mouse('mouseup', p.$('items').firstChild.querySelector('.line2'));
    assert.deepStrictEqual(p.named('openChatWnd'), [['openChatWnd', 'bob@example.test']]);
    assert.strictEqual(p.$('items').children.length, 0);
    // Pressed on one conversation and released on another: nothing opens.
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', bob('again', '1'));
    p.client('JYCCALL', 'JyMsgBox_setNewIMMsg', { MSG: [{ itemid: 'gina@example.test', isgroup: '0', name: 'Gina',
      fromname: 'Gina', msgtype: 'chat', body: 'hi', filename: '', datatime: '2026-12-14 12:01:00', unreadmsg: '1' }] });
    mouse('mousedown', p.$('items').children[1]);
    mouse('mouseup', p.$('items').children[0]);
    assert.strictEqual(p.named('openChatWnd').length, 1);
    // An ordinary click (press and release on the same item) opens it once.
    const gina = p.$('items').firstChild;
    mouse('mousedown', gina);
    mouse('mouseup', gina);
    p.click(gina);
    assert.deepStrictEqual(p.named('openChatWnd'), [['openChatWnd', 'bob@example.test'], ['openChatWnd', 'gina@example.test']]);
  });
};
