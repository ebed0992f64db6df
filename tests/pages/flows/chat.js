// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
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
};
