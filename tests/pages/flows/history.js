// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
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
};
