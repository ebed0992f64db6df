// Flows of the history page (the harness is ../page_flows.js).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const ENTRY = 'JSCallAsChatHistoryFunction';
const A = 'alice@example.test', B = 'bob@example.test', G = 'team@group.example.test';

module.exports = ({ flow, openPage, kinds, assert }) => {
  const menu = (p, el, entry) => {
    el.dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    const li = p.doc.querySelector(`.menu li[data-menu="${entry}"]`);
    assert.ok(li, `menu entry ${entry}`);
    p.click(li);
  };
  const submit = (p) => p.$('filter').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
  const row = (id, extra) => Object.assign({ id, itemid: A, name: 'Alice', time: '2026-12-01 10:00:00',
                                             msgtype: 'chat', content: '', fileid: '', filename: '',
                                             filesize: '', filestate: '' }, extra);

  flow('history: conversations, pages, search, pictures, files, voice clips and removal', async () => {
    let online = 'true';
    const p = await openPage('jy_msg_record.html', ENTRY, {
      getLanguageType: 'en_us',
      getskin: 'blue',
      getHistoryCount: (a) => JSON.stringify({ MSG: [{ count: a[4] ? '3' : '45', pages: a[4] ? '1' : '3' }] }),
      getGroupHistoryCount: JSON.stringify({ MSG: [{ count: '2', pages: '1' }] }),
      getGroupHistoryRecords: JSON.stringify({ MSG: [{ itemid: G, msgtype: 'groupchat', body: [
        row('40', { itemid: B, name: 'Bob', msgtype: 'groupchat', content: 'group words' })] }] }),
      hasRemoveMsgPriv: 'true',
      getIsOnline: () => online,
    });
    assert.strictEqual(p.doc.body.getAttribute('data-skin'), 'blue');
    assert.ok(p.last('loadComplete'));
    p.client('JYCCALL', 'JyDialogObj_setCurrentUser', { MSG: [{ itemid: A, name: 'Alice' }] });
    p.client('JYCCALL', 'JyDialogObj_setRecentlyChatList', { MSG: [
      { itemid: 'carol@example.test', name: 'Carol', photo: '', isgroup: '0', isShow: 'no' },
      { itemid: B, name: 'Bob', photo: '', isgroup: '0', isShow: 'yes' },
      { itemid: G, name: 'Team', photo: '', isgroup: '1', isShow: 'no' }] });
    // The conversation the window was opened for, newest page first.
    assert.deepStrictEqual(p.last('getHistoryCount'), ['getHistoryCount', B, '', '1', '']);
    assert.deepStrictEqual(p.last('getHistoryRecords'), ['getHistoryRecords', B, '', '1', '', 3]);
    assert.strictEqual(p.$('title').textContent, 'Bob');
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: [{ itemid: B, name: 'Bob', count: 4, body: [
      row('7', { content: '<b>not bold</b> https://example.test/a' }),
      row('8', { itemid: B, name: 'Bob', msgtype: 'image', fileid: 'pic-1', filepath: '/data/img/pic-1_1.png' }),
      row('9', { itemid: B, name: 'Bob', msgtype: 'filetrans', fileid: 'f-1', filename: 'plan.pdf', filesize: '12',
                 filestate: '1' }),
      row('10', { itemid: B, name: 'Bob', msgtype: 'microtalk', fileid: 'clip-1' }),
      row('11', { itemid: B, name: 'Bob', content: '', msgstatus: '2' }),
      row('12', { itemid: B, name: 'Bob', msgtype: 'image', fileid: 'pic-2', filepath: '/data/img/pic-2_1.png',
                  msgstatus: '2' }),
      row('13', { itemid: B, name: 'Bob', msgtype: 'filetrans', fileid: 'f-3', filename: 'no.pdf', filestate: '3' }),
      row('14', { itemid: B, name: 'Bob', msgtype: 'filetrans', fileid: 'f-9', filename: 'gone.pdf', filestate: '-9' })] }] });
    const box = p.$('messages');
    // Texts from the client stay text; links open through the client.
    assert.strictEqual(box.querySelector('b'), null);
    assert.match(box.textContent, /<b>not bold<\/b>/);
    assert.ok(box.querySelector('.msg.mine'));
    p.click(box.querySelector('a.link'));
    assert.deepStrictEqual(p.last('openLink'), ['openLink', 'https://example.test/a']);
    p.click(box.querySelector('img.pic'));
    assert.deepStrictEqual(p.last('viewImage'), ['viewImage', 'pic-1']);
    p.click(box.querySelector('[data-id="9"] [data-action="folder"]'));
    assert.deepStrictEqual(p.last('openFileOrDis'), ['openFileOrDis', 'f-1', '1']);
    // A recalled text or picture is a line with its content gone; a file
    // refused or withdrawn never came and offers nothing to open.
    for (const id of ['11', '12']) {
      assert.match(box.querySelector(`[data-id="${id}"]`).textContent, /Bob recalled a message/);
      assert.strictEqual(box.querySelector(`[data-id="${id}"] .bubble, [data-id="${id}"] img`), null);
    }
    for (const id of ['13', '14']) assert.strictEqual(box.querySelector(`[data-id="${id}"] [data-action]`), null);
    // A voice clip plays, and stops once the client says it plays.
    const clip = box.querySelector('[data-clip="clip-1"]');
    p.click(clip);
    assert.deepStrictEqual(p.last('playAudio'), ['playAudio', 'clip-1']);
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'stop', audioID: '' }] });
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'playing', audioID: 'clip-1' }] });
    assert.match(clip.textContent, /Stop/);
    p.click(clip);
    assert.deepStrictEqual(p.last('StopAudio'), ['StopAudio', 'clip-1']);
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'stop', audioID: 'clip-1' }] });
    assert.match(clip.textContent, /Play/);
    // It plays again; the client says when it ended.
    p.click(clip);
    assert.strictEqual(p.named('playAudio').length, 2);
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'stop', audioID: '' }] });
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'playing', audioID: 'clip-1' }] });
    p.client('JYCCALL', 'JYAudio_setPlayStatus', { MSG: [{ processType: 'stop', audioID: 'clip-1' }] });
    assert.match(clip.textContent, /Play/);

    // One message removed after the question.
    menu(p, box.querySelector('[data-id="7"]'), 'removeOne');
    assert.strictEqual(p.last('removeOneChatMsg'), undefined);
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removeOneChatMsg'), ['removeOneChatMsg', B, '7']);
    // A late page of another conversation does not replace this one.
    p.client('JYCCALL', 'JyObject_setHistoryMessage', { MSG: [{ itemid: 'carol@example.test', body: [
      row('1', { itemid: 'carol@example.test', content: 'other chat' })] }] });
    assert.doesNotMatch(box.textContent, /other chat/);
    p.click(p.doc.querySelector('#pager [data-page="prev"]'));
    assert.strictEqual(p.last('getHistoryRecords')[5], 2);
    p.$('since').value = '2026-11-01';
    p.$('keyword').value = 'plan';
    submit(p);
    assert.deepStrictEqual(p.last('getHistoryRecords'), ['getHistoryRecords', B, '2026/11/01', '1', 'plan', 1]);
    assert.deepStrictEqual(kinds(p.last('getHistoryRecords')), ['string', 'string', 'string', 'string', 'string', 'number']);
    p.$('since').value = '';
    p.$('keyword').value = '';

    // The whole conversation, also on the server when the user says so.
    p.click(p.$('btnRemoveAll'));
    p.$('dialogCheck').checked = true;
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removePersonalMsg'), ['removePersonalMsg', B, '', 'true']);
    const counted = p.named('getHistoryCount').length;
    p.client('JYCCALL', 'JyObject_ResetImRecentlyResult', { MSG: [{ result: 'yes', type: 'removePersonalMsg',
                                                                     itemid: B, msgid: '' }] });
    assert.strictEqual(p.named('getHistoryCount').length, counted + 1);
    // Offline, the server cannot be asked: no such choice.
    online = 'false';
    p.click(p.$('btnRemoveAll'));
    assert.strictEqual(p.$('dialogCheck'), null);
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removePersonalMsg'), ['removePersonalMsg', B, '', 'false']);
    p.client('JYCCALL', 'JyObject_ResetImRecentlyResult', { MSG: [{ result: 'no', type: 'removePersonalMsg',
                                                                     itemid: B, msgid: '' }] });
    assert.match(p.doc.querySelector('.dialog').textContent, /could not be removed/);
    p.click(p.$('dialogOk') || p.doc.querySelector('.dialog button'));

    // A group: its page comes at once; removal names the group.
    p.click(p.doc.querySelector(`#paneChats li[data-key="${G}"]`));
    assert.deepStrictEqual(p.last('getGroupHistoryRecords'), ['getGroupHistoryRecords', G, '', '1', '', 1]);
    assert.match(box.textContent, /group words/);
    menu(p, box.querySelector('[data-id="40"]'), 'removeOne');
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removeOneGroupMsg'), ['removeOneGroupMsg', G, '40']);
    menu(p, p.doc.querySelector(`#paneChats li[data-key="${G}"]`), 'removeAll');
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('removeGroupMsg'), ['removeGroupMsg', G, '']);
    p.click(p.$('btnChat'));
    assert.deepStrictEqual(p.last('openNewChatWnd'), ['openNewChatWnd', G]);
    // Groups switched off: no chat to open for a group.
    p.client('JYCCALL', 'JyObject_setGroupStatus', { MSG: { msgType: 'no' } });
    assert.ok(p.$('btnChat').classList.contains('hidden'));
    // A member's new name reaches the list and the title.
    p.client('JYCCALL', 'JyDialogObj_updateItemInfo', { MSG: [{ item: G, itemName: 'Team <2>', optionType: 'update' }] });
    assert.strictEqual(p.$('title').textContent, 'Team <2>');
    p.click(p.$('btnMax'));
    p.click(p.$('btnMax'));
    p.click(p.$('btnMin'));
    assert.deepStrictEqual(p.calls.filter((c) => /^(maximum|normalsize|minimize)$/.test(c[0])).map((c) => c[0]),
                           ['maximum', 'normalsize', 'minimize']);
  });

  flow('history: OA messages and notices by kind, opened, withdrawn and drafts', async () => {
    const oaPage = { MSG: [{ body: [
      { itemid: 'oa-1', content: 'Approve leave', datetime: '09:10:00', messagetype: '11', fromname: 'OA',
        unreadmsg: '0', messagelink: 'https://oa.example.test/1' }] }] };
    const noticePage = (kind) => ({ MSG: [{ body: [
      { itemid: 'n-' + kind, content: 'Notice ' + kind, datetime: '2026/12/01 10:00:00', fromname: 'Office',
        unreadmsg: '0', messagelink: '' }] }] });
    const p = await openPage('jy_msg_record.html', ENTRY, {
      getLanguageType: 'en_us',
      getOaMessageTypes: JSON.stringify({ MSG: [{ typeid: '11' }, { typeid: '12' }] }),
      getOaMessageCount: JSON.stringify({ MSG: [{ count: '1', pages: '1' }] }),
      getOaMessageRecords: JSON.stringify(oaPage),
      getNoticeMessageTypes: JSON.stringify({ MSG: [{ typeid: '2' }, { typeid: '0' }, { typeid: '1' }] }),
      getNoticeMod: 'true',
      getNoticePriv: 'true',
      getNoticeMessageCount: JSON.stringify({ MSG: [{ count: '1', pages: '1' }] }),
      getNoticeMessageRecords: (a) => JSON.stringify(noticePage(a[5])),
    });
    p.click(p.$('tabOa'));
    assert.deepStrictEqual(p.last('getOaMessageCount'), ['getOaMessageCount', '', '', '1', '', '0', 'all']);
    assert.deepStrictEqual(p.last('getOaMessageRecords'), ['getOaMessageRecords', '', '', '1', '', '0', 1, 'all']);
    p.click(p.doc.querySelector('#paneOa li[data-key="12"]'));
    p.$('readState').value = '2';
    p.$('readState').dispatchEvent(new p.w.Event('change'));
    assert.deepStrictEqual(p.last('getOaMessageRecords'), ['getOaMessageRecords', '', '', '1', '', '2', 1, '12']);
    const oa = p.doc.querySelector('#records li[data-key="oa|oa-1"]');
    assert.ok(oa.classList.contains('unread'));
    p.dblclick(oa);
    assert.deepStrictEqual(p.last('openMessageLink'), ['openMessageLink', 'oa-1', 'https://oa.example.test/1']);
    assert.deepStrictEqual(p.last('saveReadFlag'), ['saveReadFlag', 'oa-1']);
    assert.ok(!p.doc.querySelector('#records li[data-key="oa|oa-1"]').classList.contains('unread'));

    // Notices: received first; the sent one can be withdrawn, a draft
    // edited or deleted.
    p.click(p.$('tabNotices'));
    assert.deepStrictEqual(p.last('getNoticeMessageCount'), ['getNoticeMessageCount', '', '1', '', '0']);
    assert.deepStrictEqual(p.last('getNoticeMessageRecords'), ['getNoticeMessageRecords', '', '1', '', 1, '0']);
    assert.deepStrictEqual(kinds(p.last('getNoticeMessageRecords'))[4], 'number');
    assert.deepStrictEqual([...p.doc.querySelectorAll('#paneNotices li')].map((li) => li.textContent),
                           ['Drafts', 'Received', 'Sent']);
    p.dblclick(p.doc.querySelector('#records li[data-key="notice|n-0"]'));
    assert.deepStrictEqual(p.last('showNoticeInfo'), ['showNoticeInfo', 'n-0']);
    assert.strictEqual(p.doc.querySelector('#records [data-action="withdraw"]'), null);
    p.click(p.doc.querySelector('#paneNotices li[data-key="1"]'));
    p.click(p.doc.querySelector('#records li[data-key="notice|n-1"] [data-action="withdraw"]'));
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('cancelNotice'), ['cancelNotice', 'n-1']);
    const counted = p.named('getNoticeMessageCount').length;
    p.client('JYCCALL', 'JyNoticeObj_setCancelNoticeResult', { MSG: { result: 'fail' } });
    assert.match(p.doc.querySelector('.dialog').textContent, /could not be withdrawn/);
    p.click(p.$('dialogOk') || p.doc.querySelector('.dialog button'));
    assert.strictEqual(p.named('getNoticeMessageCount').length, counted + 1);
    p.click(p.doc.querySelector('#paneNotices li[data-key="2"]'));
    p.click(p.doc.querySelector('#records li[data-key="notice|n-2"] [data-action="edit"]'));
    assert.deepStrictEqual(p.last('editDraftNotice'), ['editDraftNotice', 'n-2']);
    p.click(p.doc.querySelector('#records li[data-key="notice|n-2"] [data-action="remove"]'));
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('deleteDraftNotice'), ['deleteDraftNotice', 'n-2']);
    assert.strictEqual(p.doc.querySelector('#records li[data-key="notice|n-2"]'), null);
    p.client('JYCCALL', 'JyNoticeObj_setNoticeSendFinished', { MSG: { result: '0' } });
    assert.strictEqual(p.named('getNoticeMessageCount').length, counted + 3);
  });

  flow('history: a mail from the panel, the mail list, previous and next, attachments, deletion', async () => {
    const accounts = { MSG: [{ mailAccountID: '1', email: 'a@mail.test', alias: '' },
                             { mailAccountID: '2', email: 'b@mail.test', alias: 'Work' }] };
    const p = await openPage('jy_msg_record.html', ENTRY, {
      getLanguageType: 'en_us',
      getMailAccount: JSON.stringify(accounts),
    });
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantro-mail-'));
    const bodyFile = path.join(folder, 'body 1.html');
    fs.writeFileSync(bodyFile, '<p>The figures are in.</p>');
    // The frame may still load it while the flow ends.
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
    const mail = (id, extra) => ({ MSG: Object.assign({
      mailOpenType: 'OpenFromMain', mailID: id, senderName: 'Carol', senderEmail: 'carol@example.org',
      receiverName: 'Work', receiverEmail: '<b@mail.test>', mailDate: '2026-12-01 09:00:00', mailLink: '',
      prevMailid: '0', nextMailid: '0', hasAttachment: '1', mailTitle: 'Budget <i>Q3</i>',
      mailContent: bodyFile,
      MailAttachmentList: [{ attName: 'sheet.xlsx', attSize: '20', attLink: '/home/u/Documents/att/sheet.xlsx' }],
    }, extra) });
    // Opened from the panel: the mail pane of its account, and the recent
    // list that follows keeps it there.
    p.client('JYCCALL', 'JyMailObj_openMailForMain', { MSG: { mailAccountID: '2', senderID: 'carol@example.org',
                                                              mailID: 'EM_b@mail.test_5' } });
    assert.deepStrictEqual(p.last('openMailContent'), ['openMailContent', 'EM_b@mail.test_5', 'OpenFromMain']);
    assert.deepStrictEqual(p.last('getAllMailContacts'), ['getAllMailContacts', '2']);
    assert.deepStrictEqual(p.last('getAllMailListCount'), ['getAllMailListCount', '2', '', '', '1', '']);
    assert.deepStrictEqual(p.last('openMailListInfo'), ['openMailListInfo', '2', '', '', '1', '', '1']);
    p.client('JYCCALL', 'JyDialogObj_setRecentlyChatList', { MSG: [{ itemid: B, name: 'Bob', photo: '', isgroup: '0', isShow: 'yes' }] });
    p.client('JYCCALL', 'JyMailObj_setMailContent', mail('EM_b@mail.test_5'));
    p.client('JYCCALL', 'JyMailObj_setMailListInfo', { MSG: [
      { mailId: 'EM_b@mail.test_6', mailAccountID: '2', senderID: 'dan@example.org', name: 'Dan', mailTitle: 'Newer',
        mailDate: '2026-12-02 09:00:00', readed: '0', hasAttachment: '0' },
      { mailId: 'EM_b@mail.test_5', mailAccountID: '2', senderID: 'carol@example.org', name: 'Carol',
        mailTitle: 'Budget <i>Q3</i>', mailDate: '2026-12-01 09:00:00', readed: '0', hasAttachment: '1' }] });
    p.client('JYCCALL', 'JyMailObj_setMailListCount', { MSG: [{ count: '2', pages: '1' }] });
    assert.ok(!p.$('mailView').classList.contains('hidden'));
    assert.ok(p.$('paneMail').classList.contains('hidden') === false);
    assert.strictEqual(p.$('mailTitle').textContent, 'Budget <i>Q3</i>');
    assert.strictEqual(p.$('mailTitle').querySelector('i'), null);
    assert.strictEqual(p.$('mailFrom').textContent, 'Carol <carol@example.org>');
    assert.strictEqual(p.$('mailTo').textContent, 'Work <b@mail.test>');
    // The cleaned body in a frame without scripts.
    const frame = p.$('mailBody');
    assert.strictEqual(frame.getAttribute('sandbox'), '');
    assert.strictEqual(frame.getAttribute('src'), 'file://' + bodyFile.replace(/ /g, '%20'));
    assert.ok(p.$('mailPrev').disabled && p.$('mailNext').disabled);
    p.click(p.$('mailAttachments').querySelector('[data-action="open"]'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', 'open', '/home/u/Documents/att/sheet.xlsx']);
    p.click(p.$('mailAttachments').querySelector('[data-action="folder"]'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', 'opendir', '/home/u/Documents/att/sheet.xlsx']);
    p.click(p.$('btnWebMail'));
    assert.deepStrictEqual(p.last('openMailFirstPage'), ['openMailFirstPage', 'EM_b@mail.test_5']);

    // Back to the list: the open mail counts as read; a mail from the list
    // has neighbours.
    p.click(p.$('mailBack'));
    assert.ok(p.$('mailView').classList.contains('hidden'));
    assert.ok(!p.doc.querySelector('#records li[data-key="mail|EM_b@mail.test_5"]').classList.contains('unread'));
    menu(p, p.doc.querySelector('#records li[data-key="mail|EM_b@mail.test_6"]'), 'read');
    assert.deepStrictEqual(p.last('markMailReaded'), ['markMailReaded', 'EM_b@mail.test_6']);
    p.dblclick(p.doc.querySelector('#records li[data-key="mail|EM_b@mail.test_6"]'));
    assert.deepStrictEqual(p.last('openMailContent'), ['openMailContent', 'EM_b@mail.test_6', 'OpenFromList']);
    p.client('JYCCALL', 'JyMailObj_setMailContent', mail('EM_b@mail.test_6', { mailOpenType: 'OpenFromList',
      nextMailid: 'EM_b@mail.test_5', MailAttachmentList: [], hasAttachment: '0' }));
    assert.ok(p.$('mailPrev').disabled && !p.$('mailNext').disabled);
    assert.ok(p.$('mailAttachments').classList.contains('hidden'));
    p.click(p.$('mailNext'));
    assert.deepStrictEqual(p.last('openMailContent'), ['openMailContent', 'EM_b@mail.test_5', 'OpenFromList']);

    // Deleted with its attachment files; the list comes again.
    p.client('JYCCALL', 'JyMailObj_setMailContent', mail('EM_b@mail.test_5', { mailOpenType: 'OpenFromList' }));
    p.click(p.$('mailDelete'));
    p.$('dialogCheck').checked = true;
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('deleteMailForMailid'), ['deleteMailForMailid', 'EM_b@mail.test_5', '1']);
    const listed = p.named('openMailListInfo').length;
    p.client('JYCCALL', 'JyMailObj_setDeleteMailResult', { MSG: { result: '0' } });
    assert.ok(p.$('mailView').classList.contains('hidden'));
    assert.strictEqual(p.doc.querySelector('#records li[data-key="mail|EM_b@mail.test_5"]'), null);
    assert.strictEqual(p.named('openMailListInfo').length, listed + 1);

    // The sender filter comes from the account's contacts.
    p.client('JYCCALL', 'JyMailObj_setAllMailContacts', { MSG: [
      { mailAccountID: '2', name: 'Dan', email: 'dan@example.org', photo: '' }] });
    p.$('sender').value = 'dan@example.org';
    p.$('sender').dispatchEvent(new p.w.Event('change'));
    assert.deepStrictEqual(p.last('openMailListInfo'), ['openMailListInfo', '2', 'dan@example.org', '', '1', '', '1']);
    // The other account.
    p.click(p.doc.querySelector('#paneMail li[data-key="1"]'));
    assert.deepStrictEqual(p.last('getAllMailListCount'), ['getAllMailListCount', '1', '', '', '1', '']);
    // Back on the conversations the one the window was opened for shows.
    p.click(p.$('tabChats'));
    assert.deepStrictEqual(p.last('getHistoryCount'), ['getHistoryCount', B, '', '1', '']);
  });
};
