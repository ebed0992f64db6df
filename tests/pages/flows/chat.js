// Flows of the chat page in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  const ME = 'alice@example.test', BOB = 'bob@example.test', TEAM = 'team@group.example.test';
  const msg = (o) => ({ MSG: [o] });

  // The chat page with Alice logged in and one chat open; `answers` adds
  // to the client's answers.
  async function chatPage(answers, open, me) {
    const info = Object.assign({ isgroup: '0' }, open || { itemid: BOB, name: 'Bob', count: 0, msgtype: 'chat', body: [] });
    const p = await openPage('dialog.html', 'JSCallAsChatFunction', Object.assign({
      getLanguageType: 'en_us', getskin: 'blue', getOneChatInfo: JSON.stringify(msg(info)), getAllNotDownFiles: '{"MSG":[]}',
      hasRemoveMsgPriv: 'true', isRescindSendFile: 'true', GetIsShowGroupTemp: 'true', IsCancleMsg: 'true',
      downLoadFile: '0', saveAsFile: '0', sendMsgInfo: 'm-1',
    }, answers || {}));
    p.client('JYCCALL', 'JyDialogObj_setCurrentUser', msg(Object.assign({ itemid: ME, name: 'Alice', sendStyle: '1',
                                                                            fontStyle: '', recall: 'true' }, me || {})));
    // The header as the client pushes it when it opens the chat.
    p.client('JYCCALL', 'JyDialogObj_setNewMessageCount', msg({ itemid: info.itemid, name: info.name, online: '1',
      count: 0, photo: '', sign: '', status: 0, isgroup: info.isgroup }));
    p.menu = (el) => {
      el.dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
      return [...p.doc.querySelectorAll('.menu li')];
    };
    p.choose = (el, label) => {
      const item = p.menu(el).find((li) => li.textContent === label);
      assert.ok(item, `menu entry ${label}: ${p.menu(el).map((li) => li.textContent)}`);
      p.click(item);
    };
    p.action = (root, id) => {
      const a = root.querySelector(`[data-action="${id}"]`);
      assert.ok(a, `action ${id} in ${root.textContent}`);
      p.click(a);
    };
    p.report = (o) => p.client('JYCCALL', 'JyDialogObj_setTransProcess', msg(Object.assign({
      content: '0', size: '12', filepath: '' }, o)));
    p.incoming = (m, chat) => p.client('JYCCALL', 'JyDialogObj_setNewMessage', msg(Object.assign(
      { itemid: BOB, name: 'Bob', online: '1', count: 1, photo: '', msgtype: m.msgtype, sign: '', isgroup: '0' }, chat || {},
      { body: [Object.assign({ itemid: BOB, name: 'Bob', time: '09:00:00', photo: '' }, m)] })));
    return p;
  }

  flow('chat: a tab opens with its messages, a sent message, its receipt, a received one shown as text', async () => {
    const info = { itemid: BOB, name: 'Bob', count: 1, msgtype: 'chat',
      body: [{ id: '1', itemid: BOB, name: 'Bob', time: '09:00:00', msgtype: 'chat', content: 'earlier words', msgid: 'old1' }] };
    const p = await chatPage({ sendMsgInfo: 'm-100', getOneChatInfo: (a) => JSON.stringify(a[1] === BOB ? msg(info)
      : msg({ itemid: a[1], name: 'Carol', count: 0, msgtype: 'chat', body: [] })) }, info);
    assert.ok(p.named('loadComplete').length);
    assert.deepStrictEqual(p.last('getOneChatInfo'), ['getOneChatInfo', BOB, 20]);
    assert.deepStrictEqual(p.last('getAllNotDownFiles'), ['getAllNotDownFiles', BOB], 'offers of a closed chat are asked for');
    assert.match(p.$('messages').textContent, /earlier words/);
    assert.strictEqual(p.$('headName').textContent, 'Bob');

    p.$('input').value = 'hello bob';
    p.key(p.$('input'), 'Enter');
    assert.deepStrictEqual(p.last('sendMsgInfo'), ['sendMsgInfo', ME, 'Alice', BOB, 'Bob', 'chat', 'hello bob', '', '', '']);
    assert.strictEqual(p.$('input').value, '');
    const mine = p.doc.querySelector('.msg.mine[data-msgid="m-100"]');
    assert.ok(mine, 'the sent message is shown under its id');
    p.client('JYCCALL', 'JyDialogObj_updateMsgStatus', msg({ msgid: 'm-100', type: '1' }));
    assert.strictEqual(mine.querySelector('.state').textContent, 'Delivered');

    const evil = '<img src=x onerror="window.hacked=1">';
    p.incoming({ msgtype: 'chat', msgid: 'b2', content: evil, fontstyle: '40;1;red;x' });
    assert.ok(p.$('messages').textContent.includes(evil), 'a peer\'s text is shown as text');
    assert.strictEqual(p.$('messages').querySelector('img[src=x]'), null);
    assert.strictEqual(p.doc.querySelector('[data-msgid="b2"] .bubble').style.color, '', 'only known font values');

    // A chat that is not shown gets a tab; the tab the message opened is one
    // of the client's open chats, whose count the client sends as the store
    // keeps it (and again when it changes: read elsewhere, renamed).
    p.incoming({ itemid: 'carol@example.test', name: 'Carol', msgtype: 'chat', msgid: 'c1', content: 'hi' },
               { itemid: 'carol@example.test', name: 'Carol' });
    assert.deepStrictEqual(p.last('setUserUnReadMsgCount'), ['setUserUnReadMsgCount', 'carol@example.test', 0]);
    p.client('JYCCALL', 'JyDialogObj_setChatState', msg({ itemid: 'carol@example.test', name: 'Carol', count: '1' }));
    assert.match(p.$('tabs').textContent, /Carol1/);
    p.client('JYCCALL', 'JyDialogObj_setChatState', msg({ itemid: 'carol@example.test', name: 'Carol C.', count: '0' }));
    assert.doesNotMatch(p.$('tabs').textContent, /Carol C\.1/);
    assert.match(p.$('tabs').textContent, /Carol C\./);
    p.client('JYCCALL', 'JyDialogObj_setChatState', msg({ itemid: 'carol@example.test', name: 'Carol', count: '2' }));
    assert.match(p.$('tabs').textContent, /Carol2/);
    const tab = (name) => [...p.$('tabs').children].find((li) => li.textContent.includes(name));
    p.click(tab('Carol'));
    assert.deepStrictEqual(p.last('getOneChatInfo'), ['getOneChatInfo', 'carol@example.test', 20]);
    p.click(tab('Bob'));
    assert.deepStrictEqual(p.last('setCurrentChat'), ['setCurrentChat', BOB]);
    assert.match(p.$('messages').textContent, /hello bob/);
    p.click(tab('Carol').querySelector('.close'));
    assert.deepStrictEqual(p.last('closeItemChat'), ['closeItemChat', 'carol@example.test']);
    assert.strictEqual(p.$('tabs').children.length, 1);
  });

  flow('chat: the tabs are the client\'s open chats: closing the window drops them, details refresh only open tabs', async () => {
    const CAROL = 'carol@example.test';
    const p = await chatPage({ getOneChatInfo: (a) => JSON.stringify(msg({ itemid: a[1], name: a[1] === BOB ? 'Bob' : 'Carol',
      count: 0, msgtype: 'chat', body: [] })) });
    const tab = (name) => [...p.$('tabs').children].find((li) => li.textContent.includes(name));
    p.client('JYCCALL', 'JyDialogObj_setNewMessageCount', msg({ itemid: CAROL, name: 'Carol', online: '1', count: 0,
      photo: '', sign: '', status: 0 }));
    assert.deepStrictEqual(p.last('getOneChatInfo'), ['getOneChatInfo', CAROL, 20]);
    assert.strictEqual(p.$('tabs').children.length, 2);

    // A picture pasted in one chat waits for "Send" in that chat only.
    p.client('JYCCALL', 'JyDialogObj_setPasteContent', msg({ type: 'image', imageid: 'pp1', imagepath: '/img/pp1_1.png',
                                                             excelstr: 'false' }));
    assert.strictEqual(p.$('pending').children.length, 1);
    p.click(tab('Bob'));
    assert.strictEqual(p.$('pending').children.length, 0, 'not shown in another chat');
    p.click(p.$('btnSend'));
    assert.strictEqual(p.named('sendImageMessage').length, 0, 'nor sent to it');
    p.click(tab('Carol'));
    p.click(p.$('btnSend'));
    assert.deepStrictEqual(p.last('sendImageMessage'), ['sendImageMessage', 'pp1']);
    assert.ok(p.$('messages').querySelector('img.pic'));

    // Files show in the chat they go to.
    p.client('JYCCALL', 'JyDialogObj_draFileEnd', { MSG: [{ name: 'for-bob.txt', id: '2000001', size: '1', maxsize: 0,
                                                            status: '1', itemid: BOB }] });
    assert.doesNotMatch(p.$('messages').textContent, /for-bob/);
    p.click(tab('Bob'));
    assert.match(p.$('messages').textContent, /for-bob/);

    // A text that failed can be sent again at once.
    p.$('input').value = 'lost words';
    p.click(p.$('btnSend'));
    p.client('JYCCALL', 'JyDialogObj_updateMsgStatus', msg({ msgid: 'm-1', type: '-1' }));
    const again = p.doc.querySelector('[data-msgid="m-1"] button.resend');
    assert.ok(again, 'send again is offered');
    p.click(again);
    assert.deepStrictEqual(p.last('sendMsgInfo').slice(6, 9), ['lost words', '', 'm-1']);
    // Given up again, then its receipt comes late: delivered, nothing to send again.
    p.client('JYCCALL', 'JyDialogObj_updateMsgStatus', msg({ msgid: 'm-1', type: '-1' }));
    assert.ok(p.doc.querySelector('[data-msgid="m-1"] button.resend'), 'send again is offered');
    p.client('JYCCALL', 'JyDialogObj_updateMsgStatus', msg({ msgid: 'm-1', type: '1' }));
    assert.strictEqual(p.doc.querySelector('[data-msgid="m-1"] button.resend'), null, 'nothing to send again');
    assert.doesNotMatch(p.doc.querySelector('[data-msgid="m-1"] .state').className, /failed/);

    // The window closed: the client's exit, and no tab stays behind.
    p.click(p.$('btnExit'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
    assert.strictEqual(p.$('tabs').children.length, 0);
    p.client('JYCCALL', 'JyDialogObj_sendCloseWnd', msg({ isClose: 'yes' }));
    // Details of a person whose tab is closed open nothing.
    p.client('JYCCALL', 'JyDialogObj_setNewPersonalInfo', msg({ itemid: CAROL, name: 'Carol C.', status: 1 }));
    assert.strictEqual(p.$('tabs').children.length, 0);
    // The next chat opened comes alone.
    p.client('JYCCALL', 'JyDialogObj_setNewMessageCount', msg({ itemid: BOB, name: 'Bob', online: '1', count: 0,
      photo: '', sign: '', status: 0 }));
    assert.strictEqual(p.$('tabs').children.length, 1);
    assert.strictEqual(p.$('headName').textContent, 'Bob');
    // Details of the open tab refresh it without moving the chat on show.
    p.client('JYCCALL', 'JyDialogObj_setNewPersonalInfo', msg({ itemid: BOB, name: 'Robert', status: 1 }));
    assert.strictEqual(p.$('headName').textContent, 'Robert');
  });

  flow('chat: an offer is accepted only when its download starts; progress, the open links, a retry and a withdrawal', async () => {
    let download = '-1';
    const text = (id, time, content) => ({ id, itemid: BOB, name: 'Bob', time, msgtype: 'chat', content, msgid: 'm' + id });
    const p = await chatPage({ downLoadFile: () => download, getAllNotDownFiles: JSON.stringify({ MSG: [
      { id: 'F0', name: 'waiting.zip', size: '5', datetime: '2024/01/01 08:00:00', rowid: '7', time: '08:00:00' }] }),
    getOneChatInfo: JSON.stringify(msg({ itemid: BOB, name: 'Bob', count: 2, msgtype: 'chat', isgroup: '0', body: [
      text('5', '07:59:00', 'before it'), text('9', '08:01:00', 'after it')] })) });
    // An offer that came while the chat was closed is not among the latest
    // messages: it takes its place among them.
    const waiting = p.doc.querySelector('[data-msgid="F0"] .filebox');
    assert.ok(waiting && waiting.textContent.includes('waiting.zip'), 'a waiting offer is shown');
    assert.ok(waiting.querySelector('[data-action=accept]'));
    assert.deepStrictEqual([...p.$('messages').querySelectorAll('.msg')].map((r) => r.getAttribute('data-msgid')),
      ['m5', 'F0', 'm9'], 'messages and offers in the order they came');
    const offer = (id, name) => p.incoming({ msgtype: 'filetrans', msgid: id, filename: name, fileid: id, filestate: '0',
                                             filesize: '12' });
    offer('F1', 'plan.pdf');
    const box = () => p.doc.querySelector('[data-msgid="F1"] .filebox');
    p.action(box(), 'accept');
    assert.deepStrictEqual(p.last('downLoadFile'), ['downLoadFile', 'F1']);
    assert.strictEqual(p.named('sendFileMessage').length, 0, 'the peer is not told of a download that never started');
    assert.match(box().textContent, /cannot be downloaded/);

    download = '0';
    offer('F2', 'notes.txt');
    const box2 = p.doc.querySelector('[data-msgid="F2"] .filebox');
    p.action(box2, 'accept');
    const answer = p.last('sendFileMessage');
    assert.deepStrictEqual(answer, ['sendFileMessage', 'F2', 'answer', 'Bob', BOB, 'OK', 'notes.txt', '12', '']);
    p.report({ type: 'PROGRESS', transtype: 'DOWN', id: 'F2', content: '40', serverid: 'F2', messageType: 'filetrans' });
    assert.strictEqual(box2.querySelector('.progress > div').style.width, '40%');
    p.action(box2, 'cancel');
    assert.deepStrictEqual(p.last('cancleFile'), ['cancleFile', 'Receive', 'F2']);
    p.report({ type: 'FAILED', transtype: 'DOWN', id: 'F2', content: '-2', serverid: 'F2', messageType: 'filetrans' });
    assert.match(box2.textContent, /download failed/);
    p.action(box2, 'retry');
    assert.deepStrictEqual(p.last('reDownloadFile'), ['reDownloadFile', 'F2']);
    p.report({ type: 'RESULT', transtype: 'DOWN', id: 'F2', content: '0', serverid: 'F2', messageType: 'filetrans' });
    assert.match(box2.textContent, /Received/);
    p.action(box2, 'open_file');
    assert.deepStrictEqual(p.last('openFileOrDis'), ['openFileOrDis', 'F2', '0']);
    p.action(box2, 'open_folder');
    assert.deepStrictEqual(p.last('openFileOrDis'), ['openFileOrDis', 'F2', '1']);

    // Save as downloads where the user chooses, as an acceptance; a
    // cancelled dialog leaves the offer as it was, unanswered.
    offer('F3', 'big.iso');
    const box3 = () => p.doc.querySelector('[data-msgid="F3"] .filebox');
    p.choose(p.doc.querySelector('[data-msgid="F3"] .bubble'), 'Save as…');
    assert.deepStrictEqual(p.last('saveAsFile'), ['saveAsFile', 'F3', BOB]);
    assert.notStrictEqual(p.last('sendFileMessage')[1], 'F3', 'nothing is accepted while the dialog is open');
    p.client('JYCCALL', 'JyDialogObj_setSaveAsResult', msg({ fileName: '', fileSize: '12', fileId: 'F3', filePath: '' }));
    assert.notStrictEqual(p.last('sendFileMessage')[1], 'F3');
    assert.ok(box3().querySelector('[data-action=accept]'), 'offered again');
    p.action(box3(), 'save_as');
    p.client('JYCCALL', 'JyDialogObj_setSaveAsResult', msg({ fileName: 'big.iso', fileSize: '12', fileId: 'F3',
                                                             filePath: '/home/a/Downloads/' }));
    assert.deepStrictEqual(p.last('sendFileMessage'), ['sendFileMessage', 'F3', 'answer', 'Bob', BOB, 'OK', 'big.iso',
                                                       '12', '']);
    assert.match(box3().textContent, /Downloading/);
    assert.strictEqual(p.named('downLoadGroupFile').length, 0);
    // The sender withdraws an offer: shown at once.
    offer('F4', 'old.doc');
    p.client('JYCCALL', 'JyDialogObj_setCancleFile', msg({ fileid: 'F4', name: 'Bob', jid: ME, fromname: 'Alice', fromjid: BOB }));
    assert.match(p.doc.querySelector('[data-msgid="F4"]').textContent, /withdrew/);
    assert.strictEqual(p.doc.querySelector('[data-msgid="F4"] [data-action]'), null);
  });

  flow('chat: a sent file is offered with the server\'s id, answered, withdrawn; the accept record is a line', async () => {
    const p = await chatPage({ getOneChatInfo: JSON.stringify(msg({ itemid: BOB, name: 'Bob', count: 2, msgtype: 'chat', body: [
      { id: '7', itemid: ME, name: 'Alice', time: '08:00:00', msgtype: 'filetrans', fileid: 'S0', filename: 'old.txt',
        filesize: '1', filestate: '2', msgid: 'S0' },
      { id: '8', itemid: BOB, name: 'Bob', time: '08:01:00', msgtype: 'filetrans_result', fileid: 'S0', filename: 'old.txt',
        filestate: '4', content: '', msgid: 'S0result' }] })) });
    assert.ok(p.$('messages').querySelector('.sysmsg').textContent.includes('Accepted by the peer: old.txt'),
      'the peer\'s answer is a line, not an empty bubble');
    assert.match(p.doc.querySelector('[data-msgid="S0"]').textContent, /Accepted/);
    assert.strictEqual(p.doc.querySelector('[data-msgid="S0"] [data-action="withdraw"]'), null,
      'an accepted file is the peer\'s: no withdrawing it');

    p.click(p.$('btnFile'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', '', '', '']);
    p.client('JYCCALL', 'JyDialogObj_draFileEnd', { MSG: [{ name: 'a.txt', id: '1000001', size: '3', maxsize: 100, status: '1' },
      { name: 'huge.bin', id: '1000002', size: '900000', maxsize: 100, status: '-1' }] });
    assert.match(p.$('messages').textContent, /limit is 100 MB/);
    const up = [...p.doc.querySelectorAll('.msg.mine .filebox')].find((b) => b.textContent.includes('a.txt'));
    p.action(up, 'cancel');
    assert.deepStrictEqual(p.last('cancleFile'), ['cancleFile', 'Send', '1000001']);
    p.report({ type: 'RESULT', transtype: 'UP', id: '1000001', serverid: 'S1', messageType: 'filetrans', size: '3' });
    const offer = p.last('sendFileMessage');
    assert.deepStrictEqual(offer, ['sendFileMessage', '1000001', 'send', 'Bob', BOB, 'OK', 'a.txt', '3', 'S1']);
    assert.match(up.textContent, /Sent/);
    p.client('JYCCALL', 'JyDialogObj_setFileResultMessage', msg({ itemid: BOB, fileid: 'S1', filename: 'a.txt',
                                                                  filesize: '3', filestate: '5' }));
    assert.match(up.textContent, /Refused/);

    // One nobody answered yet is withdrawn.
    p.client('JYCCALL', 'JyDialogObj_draFileEnd', { MSG: [{ name: 'c.txt', id: '1000004', size: '2', maxsize: 0, status: '1' }] });
    p.report({ type: 'RESULT', transtype: 'UP', id: '1000004', serverid: 'S4', messageType: 'filetrans', size: '2' });
    const waitingOne = [...p.doc.querySelectorAll('.msg.mine')].find((r) => r.textContent.includes('c.txt'));
    p.choose(waitingOne.querySelector('.bubble'), 'Withdraw');
    const w = p.last('rescindSendFile');
    assert.deepStrictEqual(w, ['rescindSendFile', BOB, '', 'S4', 'c.txt', '2', 'Bob', 'Alice']);
    p.incoming({ itemid: ME, name: 'Alice', msgtype: 'cancel_file_re', fileid: 'S4', filename: 'c.txt', filestate: '0' });
    assert.match(waitingOne.textContent, /You withdrew/);

    // A failed upload is tried again under its file id.
    p.client('JYCCALL', 'JyDialogObj_draFileEnd', { MSG: [{ name: 'b.txt', id: '1000003', size: '3', maxsize: 0, status: '1' }] });
    p.report({ type: 'FAILED', transtype: 'UP', id: '1000003', serverid: 'S3', content: '-2', messageType: 'filetrans' });
    const failed = [...p.doc.querySelectorAll('.filebox')].find((b) => b.textContent.includes('b.txt'));
    p.action(failed, 'retry');
    assert.deepStrictEqual(p.last('reUploadFile'), ['reUploadFile', 'S3']);
  });

  flow('chat: pictures show live on both sides and open under the stored id; capture and paste send pictures', async () => {
    const p = await chatPage();
    // Received: shown once its download reports the thumbnail.
    p.incoming({ msgtype: 'image', msgid: 'P1', fileid: 'P1', filename: 'x_1.png', filestate: '9', filepath: '' });
    const pic = () => p.doc.querySelector('[data-msgid="P1"] img.pic');
    assert.match(p.doc.querySelector('[data-msgid="P1"]').textContent, /Receiving/);
    p.report({ type: 'RESULT', transtype: 'DOWN', id: 'P1', serverid: 'P1', messageType: 'image', filepath: '/img/P1_1.png' });
    assert.strictEqual(pic().getAttribute('src'), 'file:///img/P1_1.png');
    p.click(pic());
    assert.deepStrictEqual(p.last('viewImage'), ['viewImage', 'P1']);
    // Chosen: sent at once; after its upload it is known by the server's id.
    p.click(p.$('btnPicture'));
    assert.deepStrictEqual(p.last('openImage'), ['openImage']);
    p.client('JYCCALL', 'JyDialogObj_sendImgResult', msg({ path: '/img/me_1.png', id: '1000007' }));
    assert.deepStrictEqual(p.last('sendImageMessage'), ['sendImageMessage', '1000007']);
    p.report({ type: 'RESULT', transtype: 'UP', id: '1000007', serverid: 'SRV9', messageType: 'image' });
    const own = p.doc.querySelector('.msg.mine[data-msgid="SRV9"] img.pic');
    assert.ok(own);
    p.click(own);
    assert.deepStrictEqual(p.last('viewImage'), ['viewImage', 'SRV9']);
    p.choose(own.parentNode, 'Recall');
    assert.deepStrictEqual(p.last('CancleMsg'), ['CancleMsg', 'SRV9', 'Bob', 'Alice', BOB]);
    p.choose(own.parentNode, 'Save as…');
    assert.deepStrictEqual(p.last('saveAsImg'), ['saveAsImg', 'SRV9']);
    p.choose(own.parentNode, 'Copy the picture');
    assert.deepStrictEqual(p.last('fileAddToClipboard'), ['fileAddToClipboard', 'SRV9']);
    // A capture (the hot key, or the button) is sent as it comes.
    p.click(p.$('btnCapture'));
    assert.deepStrictEqual(p.last('sendCapture'), ['sendCapture']);
    p.client('JYCCALL', 'JyDialogObj_sendCaptureCallBack', msg({ path: '/img/cap_1.png', id: '1000008' }));
    assert.deepStrictEqual(p.last('sendImageMessage'), ['sendImageMessage', '1000008']);
    p.client('JYCCALL', 'JyDialogObj_sendCaptureCallBack', msg({ path: '', id: '' }));
    assert.strictEqual(p.named('sendImageMessage').length, 2);
    // A failed download is fetched again.
    p.incoming({ msgtype: 'image', msgid: 'P2', fileid: 'P2', filename: 'y_1.png', filestate: '9', filepath: '' });
    p.report({ type: 'FAILED', transtype: 'DOWN', id: 'P2', serverid: 'P2', content: '-2', messageType: 'image' });
    p.click(p.doc.querySelector('[data-msgid="P2"] a.link'));
    assert.deepStrictEqual(p.last('toAcceptImage'), ['toAcceptImage', 'P2']);

    // Paste: the client reads the clipboard; a picture waits for Send.
    p.$('input').dispatchEvent(new p.w.Event('paste', { bubbles: true, cancelable: true }));
    assert.deepStrictEqual(p.last('startPaste'), ['startPaste']);
    p.client('JYCCALL', 'JyDialogObj_setPasteContent', msg({ type: 'text', content: 'pasted words' }));
    assert.strictEqual(p.$('input').value, 'pasted words');
    p.client('JYCCALL', 'JyDialogObj_setPasteContent', msg({ type: 'image', imageid: '1000009', imagepath: '/img/9_1.png',
                                                             excelstr: 'false' }));
    assert.strictEqual(p.$('pending').children.length, 1);
    assert.strictEqual(p.named('sendImageMessage').length, 2, 'a pasted picture is not sent before Send');
    p.click(p.$('btnSend'));
    assert.deepStrictEqual(p.last('sendImageMessage'), ['sendImageMessage', '1000009']);
    assert.strictEqual(p.last('sendMsgInfo')[6], 'pasted words');
    assert.strictEqual(p.$('pending').children.length, 0);
  });

  flow('chat: a retried upload that succeeds is offered once under its new id, also one failed before the page loaded', async () => {
    const p = await chatPage({ getOneChatInfo: JSON.stringify(msg({ itemid: BOB, name: 'Bob', count: 1, msgtype: 'chat', body: [
      { id: '9', itemid: ME, name: 'Alice', time: '08:00:00', msgtype: 'filetrans', fileid: 'H1', filename: 'kept.txt',
        filesize: '4', filestate: '-2', msgid: 'H1' }] })) });
    p.client('JYCCALL', 'JyDialogObj_draFileEnd', { MSG: [{ name: 'b.txt', id: '1000003', size: '3', maxsize: 0, status: '1' }] });
    const box = [...p.doc.querySelectorAll('.filebox')].find((b) => b.textContent.includes('b.txt'));
    // Refused by the server (500), then broken off: each failure keeps the
    // way to retry; the success offers the file once.
    p.report({ type: 'FAILED', transtype: 'UP', id: '1000003', serverid: 'S3', content: '-2', messageType: 'filetrans' });
    p.action(box, 'retry');
    assert.deepStrictEqual(p.last('reUploadFile'), ['reUploadFile', 'S3']);
    p.report({ type: 'FAILED', transtype: 'UP', id: 'S3', serverid: 'S5', content: '-2', messageType: 'filetrans' });
    assert.strictEqual(p.named('sendFileMessage').length, 0, 'a failure offers nothing');
    assert.match(box.textContent, /failed/i);
    p.action(box, 'retry');
    assert.deepStrictEqual(p.last('reUploadFile'), ['reUploadFile', 'S5']);
    p.report({ type: 'RESULT', transtype: 'UP', id: 'S5', serverid: 'S6', messageType: 'filetrans', size: '3' });
    assert.deepStrictEqual(p.named('sendFileMessage'), [['sendFileMessage', 'S5', 'send', 'Bob', BOB, 'OK', 'b.txt', '3', 'S6']]);
    assert.match(box.textContent, /Sent/);
    p.report({ type: 'RESULT', transtype: 'UP', id: 'S5', serverid: 'S6', messageType: 'filetrans', size: '3' });
    assert.strictEqual(p.named('sendFileMessage').length, 1, 'offered once');
    // The offer could not go out (no session): the client says it failed;
    // its retry offers it.
    p.report({ type: 'FAILED', transtype: 'UP', id: 'S6', serverid: 'S6', content: '-2', messageType: 'filetrans' });
    assert.match(box.textContent, /failed/i);
    p.action(box, 'retry');
    p.report({ type: 'RESULT', transtype: 'UP', id: 'S6', serverid: 'S7', messageType: 'filetrans', size: '3' });
    assert.deepStrictEqual(p.last('sendFileMessage'), ['sendFileMessage', 'S6', 'send', 'Bob', BOB, 'OK', 'b.txt', '3', 'S7']);

    // A failed file of the history: its retry is offered as well.
    const kept = [...p.doc.querySelectorAll('.filebox')].find((b) => b.textContent.includes('kept.txt'));
    p.action(kept, 'retry');
    assert.deepStrictEqual(p.last('reUploadFile'), ['reUploadFile', 'H1']);
    p.report({ type: 'RESULT', transtype: 'UP', id: 'H1', serverid: 'H2', messageType: 'filetrans', size: '4' });
    assert.deepStrictEqual(p.last('sendFileMessage'), ['sendFileMessage', 'H1', 'send', 'Bob', BOB, 'OK', 'kept.txt', '4', 'H2']);
    assert.strictEqual(p.named('sendFileMessage').length, 3);
  });

  flow('chat: while the link is down the chat\'s head says nothing of the peer\'s presence; it comes back', async () => {
    const p = await chatPage();
    assert.strictEqual(p.$('headDot').className, 'dot online');
    p.client('JYCCALL', 'JyDialogObj_userOutMsg', msg({ msgType: '1' }));
    assert.strictEqual(p.$('headDot').className, 'dot unknown');
    p.client('JYCCALL', 'JyDialogObj_userOutMsg', msg({ msgType: '3' }));
    assert.strictEqual(p.$('headDot').className, 'dot online');
  });

  flow('chat: a recall to a client that is no company client says the message may stay shown', async () => {
    const p = await chatPage();
    p.$('input').value = 'oops';
    p.click(p.$('btnSend'));
    p.client('JYCCALL', 'JyDialogObj_setRecallNote', msg({ itemid: BOB, msgid: 'm-1', note: 'Their client may still show it' }));
    assert.match(p.$('messages').textContent, /Their client may still show it/);
    p.client('JYCCALL', 'JyDialogObj_setRecallNote', msg({ itemid: 'nobody@example.test', msgid: 'x', note: 'elsewhere' }));
    assert.doesNotMatch(p.$('messages').textContent, /elsewhere/);
  });

  flow('chat: recall on both sides, removal, copy, voice clips', async () => {
    let recallable = 'true';
    const p = await chatPage({ IsCancleMsg: () => recallable, getOneChatInfo: JSON.stringify(msg({ itemid: BOB, name: 'Bob',
      count: 1, msgtype: 'chat', body: [{ id: '41', itemid: BOB, name: 'Bob', time: '07:00:00', msgtype: 'chat',
                                          content: 'stored', msgid: 'st1', msgstatus: '1' }] })) });
    p.$('input').value = 'oops';
    p.click(p.$('btnSend'));
    const mine = p.doc.querySelector('.msg.mine[data-msgid="m-1"]');
    p.choose(mine.querySelector('.bubble'), 'Copy');
    assert.deepStrictEqual(p.last('textAddToClipboard'), ['textAddToClipboard', 'chat', 'oops']);
    p.choose(mine.querySelector('.bubble'), 'Recall');
    assert.deepStrictEqual(p.last('IsCancleMsg'), ['IsCancleMsg', 'm-1']);
    assert.deepStrictEqual(p.last('CancleMsg'), ['CancleMsg', 'm-1', 'Bob', 'Alice', BOB]);
    p.client('JYCCALL', 'JyDialogObj_setCancleMsgRe', msg({ msgid: 'm-1', from: ME, to: BOB, name: 'Bob', fromname: 'Alice',
                                                            status: '0' }));
    assert.strictEqual(p.doc.querySelector('[data-msgid="m-1"]'), null);
    assert.match(p.$('messages').textContent, /You recalled a message/);
    // Too old: the user is told, nothing is sent.
    recallable = 'false';
    p.choose(p.doc.querySelector('[data-msgid="st1"] .bubble'), 'Copy');
    p.incoming({ msgtype: 'chat', msgid: 'b9', content: 'regret' });
    assert.ok(!p.menu(p.doc.querySelector('[data-msgid="b9"] .bubble')).some((li) => li.textContent === 'Recall'),
      'only one\'s own messages are recalled');
    p.client('JYCCALL', 'JyDialogObj_setCancleMsg', msg({ msgid: 'b9', from: BOB, to: ME, name: 'Bob', fromname: 'Alice' }));
    assert.strictEqual(p.doc.querySelector('[data-msgid="b9"]'), null);
    assert.match(p.$('messages').textContent, /Bob recalled a message/);

    p.choose(p.doc.querySelector('[data-msgid="st1"] .bubble'), 'Remove');
    assert.deepStrictEqual(p.last('removeOneChatMsg'), ['removeOneChatMsg', BOB, '41', '']);
    p.client('JYCCALL', 'JyObject_ResetImRecentlyResult', msg({ result: 'yes', type: 'removeOneChatMsg', itemid: BOB, msgid: '41' }));
    assert.strictEqual(p.doc.querySelector('[data-msgid="st1"]'), null);
    // The whole chat, also on the server when asked.
    p.choose(p.$('tabs').children[0], 'Clear the history');
    p.doc.getElementById('dialogCheck').checked = true;
    p.click(p.doc.getElementById('dialogOk'));
    assert.deepStrictEqual(p.last('removePersonalMsg'), ['removePersonalMsg', BOB, '', 'true']);

    p.incoming({ msgtype: 'microtalk', msgid: 'v1', fileid: 'v1', filename: 'v1', filestate: '0' });
    const play = p.doc.querySelector('[data-msgid="v1"] button.voice');
    p.click(play);
    assert.deepStrictEqual(p.last('playAudio'), ['playAudio', 'v1']);
    p.client('JYCCALL', 'JYAudio_setPlayStatus', msg({ processType: 'playing', audioID: 'v1' }));
    assert.match(play.textContent, /Stop/);
    p.click(play);
    assert.deepStrictEqual(p.last('StopAudio'), ['StopAudio', 'v1']);
  });

  flow('chat: a recall that cannot be made says why: too old, or not on this server', async () => {
    for (const [server, text] of [['true', /more than two minutes/], ['false', /does not allow recalling/]]) {
      const p = await chatPage({ IsCancleMsg: 'false' }, null, { recall: server });
      p.$('input').value = 'sent';
      p.click(p.$('btnSend'));
      p.choose(p.doc.querySelector('[data-msgid="m-1"] .bubble'), 'Recall');
      assert.match(p.doc.querySelector('.dialog').textContent, text);
      assert.strictEqual(p.named('CancleMsg').length, 0);
      assert.strictEqual(p.named('IsCancleMsg').length, server === 'true' ? 1 : 0);
    }
  });

  flow('chat: the group panel: members, nickname, temporary members, bulletin, shared files', async () => {
    const members = { MSG: { groupId: TEAM, groupmembers: [
      { groupID: TEAM, memberID: ME, manageID: ME, memberName: 'Alice', onLine: '1', isTemp: '0' },
      { groupID: TEAM, memberID: BOB, manageID: ME, memberName: 'Bob', onLine: '0', isTemp: '0' },
      { groupID: TEAM, memberID: 'tmp@example.test', manageID: ME, memberName: 'Tim', onLine: '1', isTemp: '1' }] } };
    const files = msg({ groupID: TEAM, groupName: 'Team', groupNick: ME, groupFiles: [
      { fromJid: BOB, name: 'Bob', fileName: 'spec.pdf', fileSize: '20', fileDate: '2024-05-01 10:00:00', fileId: 'G1',
        filePath: '', fileState: '0' }] });
    const p = await chatPage({ getUpdateGroupNick: 'true', getGroupFiles: JSON.stringify(files),
      getGroupMemberInfoWithLike: JSON.stringify({ MSG: [{ memberID: BOB, memberName: 'Bob', onLine: '0', isTemp: '0' }] }) },
      { itemid: TEAM, name: 'Team', count: 0, msgtype: 'groupchat', body: [], isgroup: '1' });
    assert.strictEqual(p.named('getAllNotDownFiles').length, 0);
    p.click(p.$('btnGroup'));
    assert.deepStrictEqual(p.last('getGroupMembers'), ['getGroupMembers', TEAM]);
    p.client('JYCCALL', 'JyDialogObj_setGroupMemberInfo', members);
    assert.strictEqual(p.$('memberList').children.length, 3);
    p.type('memberFind', 'bo');
    assert.deepStrictEqual(p.last('getGroupMemberInfoWithLike'), ['getGroupMemberInfoWithLike', TEAM, 'bo']);
    assert.strictEqual(p.$('memberList').children.length, 1);
    p.type('memberFind', '');
    // A member's presence changes: the list follows, also when drawn again.
    const bobDot = () => p.$('memberList').querySelector(`[data-key="${BOB}"] .dot`);
    assert.strictEqual(bobDot().className, 'dot offline');
    p.client('JYCCALL', 'JyDialogObj_promptUserState', msg({ id: BOB, status: '2' }));
    assert.strictEqual(bobDot().className, 'dot away');
    p.type('memberFind', '');
    assert.strictEqual(bobDot().className, 'dot away');
    p.dblclick(p.$('memberList').querySelector(`[data-key="${BOB}"]`));
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', BOB]);
    p.choose(p.$('memberList').querySelector('[data-key="tmp@example.test"]'), 'Remove from the group');
    assert.deepStrictEqual(p.last('removeGroupTempMember'), ['removeGroupTempMember', TEAM, '0', '', 'tmp@example.test']);
    p.click(p.$('btnAddTemp'));
    assert.deepStrictEqual(p.last('showUpdateGroupTempMemberInfoWnd'), ['showUpdateGroupTempMemberInfoWnd', TEAM]);
    p.click(p.$('btnNick'));
    p.doc.getElementById('dialogInput').value = 'Al';
    p.click(p.doc.getElementById('dialogOk'));
    assert.deepStrictEqual(p.last('setGroupNick'), ['setGroupNick', TEAM, 'Al']);

    p.click(p.$('sideTabs').querySelector('[data-pane="paneBulletin"]'));
    assert.deepStrictEqual(p.last('getGroupButtetion'), ['getGroupButtetion', TEAM]);
    p.client('JYCCALL', 'JyDialogObj_setGroupBulletin', msg({ groupID: TEAM, manageID: ME, noticeID: 'N1', time: '2024-05-01 09:00',
                                                             name: 'Alice', content: 'Meeting at <b>10</b>' }));
    assert.strictEqual(p.$('bulletinText').textContent, 'Meeting at <b>10</b>');
    p.click(p.$('btnEditBulletin'));
    p.doc.getElementById('bulletinInput').value = 'Meeting at 11';
    p.click(p.doc.getElementById('bulletinSave'));
    assert.deepStrictEqual(p.last('addOrUpdateGroupBulletin'), ['addOrUpdateGroupBulletin', TEAM, 'Meeting at 11', 'N1']);
    p.client('JYCCALL', 'JyDialogObj_reloadGroupBulletion', { MSG: { group: TEAM } });
    assert.strictEqual(p.named('getGroupButtetion').length, 2);

    p.click(p.$('sideTabs').querySelector('[data-pane="paneFiles"]'));
    assert.deepStrictEqual(p.last('getGroupFiles'), ['getGroupFiles', TEAM, '', '', '']);
    const row = p.$('groupFiles').querySelector('[data-key="G1"]');
    p.choose(row, 'Download');
    assert.deepStrictEqual(p.last('downLoadGroupFile'), ['downLoadGroupFile', 'G1', TEAM, '']);
    p.report({ type: 'RESULT', transtype: 'DOWN', id: 'G1', serverid: 'G1', messageType: 'filetrans' });
    p.choose(p.$('groupFiles').querySelector('[data-key="G1"]'), 'Open');
    assert.deepStrictEqual(p.last('shotOffGroupMember'), ['shotOffGroupMember', 'G1', '0']);
    p.choose(p.$('groupFiles').querySelector('[data-key="G1"]'), 'Save as…');
    assert.deepStrictEqual(p.last('saveAsFile'), ['saveAsFile', 'G1', TEAM]);
    p.client('JYCCALL', 'JyDialogObj_setSaveAsResult', msg({ fileName: 'x.pdf', fileSize: '20', fileId: 'G1', filePath: '/tmp/' }));
    assert.deepStrictEqual(p.last('downLoadGroupFile'), ['downLoadGroupFile', 'G1', TEAM, 'saveas']);
    p.choose(p.$('groupFiles').querySelector('[data-key="G1"]'), 'Remove');
    p.click(p.doc.getElementById('dialogOk'));
    assert.deepStrictEqual(p.last('deleteGroupFile'), ['deleteGroupFile', 'G1', TEAM]);
    p.$('fileFind').value = 'spec';
    p.key(p.$('fileFind'), 'Enter');
    assert.deepStrictEqual(p.last('getGroupFiles'), ['getGroupFiles', TEAM, '', 'all', 'spec']);
    p.click(p.$('btnUpload'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', '', '', '']);

    // Closing with temporary members asks first.
    p.client('JYCCALL', 'JyDialogObj_wndClose', '');
    assert.strictEqual(p.named('exit').length, 0);
    p.click(p.doc.getElementById('dialogOk'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
  });

  flow('chat: the history pane pages each kind with numbers where the client reads numbers; OA messages open', async () => {
    const p = await chatPage({
      showHistoryWnd: '0',
      getHistoryCount: '{"MSG":[{"count":"41","pages":"3"}]}',
      getHistoryRecords: (a) => JSON.stringify(msg({ itemid: BOB, body: [{ id: '1', itemid: BOB, name: 'Bob', time: 't',
        msgtype: 'chat', content: 'page ' + a[5] }] })),
      getImageHistoryCount: '{"MSG":[{"count":"1","pages":"1"}]}',
      getImageHistoryRecords: JSON.stringify(msg({ body: [{ imagesdate: 'd', images: [{ msgtype: 'image', fileid: 'I1',
        filepath: '/img/i_1.png' }] }] })),
      getOaMessageCount: '{"MSG":[{"count":"1","pages":"1"}]}',
      getOaMessageRecords: JSON.stringify(msg({ body: [{ itemid: 'oa1', content: 'Approve', time: 't', type: '1',
        username: 'HR', isread: '0', messageUrl: '/wf/1' }] })) });
    p.click(p.$('btnHistory'));
    assert.deepStrictEqual(p.last('showHistoryWnd'), ['showHistoryWnd', 'Show', BOB]);
    p.client('JYCCALL', 'JyDialogObj_showHistoryWnd', msg({ option: 'Show', itemid: BOB }));
    assert.deepStrictEqual(p.last('getHistoryCount'), ['getHistoryCount', BOB, '', '2099-12-31 23:59:59', '']);
    const rec = p.last('getHistoryRecords');
    assert.deepStrictEqual(kinds(rec), ['string', 'string', 'string', 'string', 'string', 'number']);
    assert.strictEqual(rec[5], 3, 'the newest page first');
    p.click(p.$('historyPager').querySelector('[data-page="first"]'));
    assert.match(p.$('historyList').textContent, /page 1/);
    p.$('historyKind').value = 'pictures';
    p.$('historyKind').dispatchEvent(new p.w.Event('change'));
    p.click(p.$('historyList').querySelector('img'));
    assert.deepStrictEqual(p.last('viewImage'), ['viewImage', 'I1']);
    p.$('historyKind').value = 'oa';
    p.$('historyKind').dispatchEvent(new p.w.Event('change'));
    assert.deepStrictEqual(kinds(p.last('getOaMessageRecords')), ['string', 'string', 'string', 'string', 'string', 'string',
                                                                  'number']);
    p.click(p.$('historyList').querySelector('a'));
    assert.deepStrictEqual(p.last('openMessageLink'), ['openMessageLink', 'oa1', '/wf/1']);
    assert.deepStrictEqual(p.last('saveReadFlag'), ['saveReadFlag', 'oa1']);
    p.click(p.$('btnAllHistory'));
    assert.deepStrictEqual(p.last('showNewHistoryWnd'), ['showNewHistoryWnd', BOB, 0]);
    p.click(p.$('btnHistory'));
    assert.deepStrictEqual(p.last('showHistoryWnd'), ['showHistoryWnd', 'Hide', BOB]);
  });

  flow('chat: finding people and groups, the header card, the window, the font, the link and user states', async () => {
    const p = await chatPage({
      getMemberInfoWithLike: JSON.stringify({ MSG: [{ name: 'Carol', id: 'carol@example.test', photo: '', accountName: 'Dev',
                                                     online: '1' }] }),
      getGroupInfoWithLike: JSON.stringify({ MSG: [{ id: TEAM, photo: '', name: 'Team', position: '' }] }) });
    p.type('find', 'ca');
    assert.deepStrictEqual(p.last('getMemberInfoWithLike'), ['getMemberInfoWithLike', 'ca']);
    assert.deepStrictEqual(p.last('getGroupInfoWithLike'), ['getGroupInfoWithLike', 'ca']);
    assert.strictEqual(p.$('found').children.length, 2);
    p.dblclick(p.$('found').children[1]);
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', TEAM]);
    assert.ok(p.$('found').classList.contains('hidden'));

    p.$('headName').dispatchEvent(new p.w.MouseEvent('mouseenter'));
    assert.deepStrictEqual(p.last('showItemInfo'), ['showItemInfo', BOB, 0]);
    p.$('headName').dispatchEvent(new p.w.MouseEvent('mouseleave'));
    assert.deepStrictEqual(p.last('hideItemInfo'), ['hideItemInfo']);
    p.click(p.$('btnMax'));
    p.click(p.$('btnMax'));
    p.click(p.$('btnMin'));
    assert.deepStrictEqual(p.calls.filter((c) => /^wnd/.test(c[0])).map((c) => c[0]), ['wndMax', 'wndNormal', 'wndMin']);
    p.click(p.$('btnFont'));
    p.doc.getElementById('fontSize').value = '16';
    p.click(p.doc.querySelector('.dialog button.primary'));
    assert.deepStrictEqual(p.last('setFontStyle'), ['setFontStyle', '16;0;#1f2933']);
    p.$('input').value = 'styled';
    p.click(p.$('btnSend'));
    assert.strictEqual(p.last('sendMsgInfo')[9], '16;0;#1f2933');
    p.$('sendStyle').value = '2';
    p.$('sendStyle').dispatchEvent(new p.w.Event('change'));
    assert.deepStrictEqual(p.last('sendStyle'), ['sendStyle', '2']);

    p.incoming({ msgtype: 'chat', msgid: 'l1', content: 'see https://oa.example.test/a' });
    p.click(p.doc.querySelector('[data-msgid="l1"] a.link'));
    assert.deepStrictEqual(p.last('openLink'), ['openLink', 'https://oa.example.test/a']);
    p.client('JYCCALL', 'JyDialogObj_userOutMsg', msg({ msgType: '1' }));
    assert.ok(!p.$('linkNotice').classList.contains('hidden'));
    p.client('JYCCALL', 'JyDialogObj_userOutMsg', msg({ msgType: '3' }));
    assert.ok(p.$('linkNotice').classList.contains('hidden'));
    p.client('JYCCALL', 'JyDialogObj_promptUserState', msg({ id: BOB, status: '1' }));
    assert.strictEqual(p.$('headDot').className, 'dot online');
    assert.strictEqual(p.$('tabs').querySelector(`li[data-jid="${BOB}"] .dot`).className, 'dot online', 'the tab too');
    p.client('JYCCALL', 'JyDialogObj_updateItemInfo', msg({ item: BOB, itemName: 'Robert', itemMood: '', itemPhoto: '',
                                                            optionType: 'update' }));
    assert.strictEqual(p.$('headName').textContent, 'Robert');
    // A banner left from a lost link goes with the login.
    p.client('JYCCALL', 'JyDialogObj_userOutMsg', msg({ msgType: '2' }));
    assert.ok(!p.$('linkNotice').classList.contains('hidden'));
    p.client('JYCCALL', 'relogin', '');
    assert.strictEqual(p.$('tabs').children.length, 0);
    assert.ok(p.$('linkNotice').classList.contains('hidden'));
    // With no chat on show (the window closed) a message waits, unread, in
    // the main panel: the page neither opens its chat nor makes it current.
    const asked = p.calls.filter((c) => c[0] === 'getOneChatInfo' || c[0] === 'setCurrentChat').length;
    p.incoming({ msgtype: 'chat', msgid: 'w1', content: 'while closed' });
    assert.strictEqual(p.$('tabs').children.length, 0);
    assert.strictEqual(p.calls.filter((c) => c[0] === 'getOneChatInfo' || c[0] === 'setCurrentChat').length, asked);
  });

  flow('main panel: a file, a picture or a voice clip shows in the recent list by its kind', async () => {
    const p = await openPage('jy_index.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    p.client('JYCALL', 'JyObject_setHistoryMessage', msg({ type: 'ALL', dataList: [
      { itemid: BOB, name: 'Bob', fromtype: 'im', messagetype: 'filetrans', body: '', datetime: '2024-01-01 10:00:00' },
      { itemid: 'carol@example.test', name: 'Carol', fromtype: 'im', messagetype: 'image', body: '', datetime: '2024-01-01 09:00:00' }] }));
    const text = p.$('recentList').textContent;
    assert.match(text, /\[File\]/);
    assert.match(text, /\[Picture\]/);
  });
};
