// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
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
};
