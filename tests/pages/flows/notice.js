// Flows of the notice window's page and the popup's notice item.
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  const doc = (state, notice) => ({ ITEM: [Object.assign({
    id: '', sendname: 'Wang Li', sendid: 'wangli@example.test', title: '', body: '', bodysize: '', time: '',
    rang: [], file: [], fileNumber: 2, unserOnline: '3', noticeAcc: '1' }, notice)], STATE: state });
  const open = (answers) => openPage('jy_notice.html', 'JSCallAsFunction',
    Object.assign({ getLanguageType: 'en_us', getIsOnline: 'true', getNoticePriv: '1', getOaType: 'account',
                    GetIsSelectMember: 'true' }, answers));
  const action = (p, file, name) => p.doc.querySelector(`[data-file="${file}"] [data-action="${name}"]`);

  flow('notice: a received notice shows its cleaned body and texts as text; attachments download and open', async () => {
    const p = await open();
    assert.ok(p.named('loadComplete').length && p.named('show').length);
    p.client('JYCCALL', 'loadCompleteResult', doc('show', {
      id: 'N7', title: '<b>Fire drill</b>', sendname: '<i>Office</i>', time: '2026/12/14 09:00:00\n',
      body: '<p>Meet at <strong>gate 2</strong></p>', rang: [{ type: 'Department', id: 'd1', name: 'Sales' }],
      file: [{ id: 'f1', name: 'plan.pdf', size: '12', path: '' }, { id: 'f2', name: 'map.png', size: '3', path: '' }] }));
    assert.strictEqual(p.$('title').textContent, '<b>Fire drill</b>');
    assert.strictEqual(p.$('title').children.length, 0);
    assert.strictEqual(p.$('sender').textContent, '<i>Office</i>');
    assert.strictEqual(p.$('body').querySelector('strong').textContent, 'gate 2');
    assert.strictEqual(p.$('rangeView').textContent, 'Sales');
    // Sizes are whole KB as the client counts them.
    assert.match(action(p, 'f1', 'download').closest('.filebox').textContent, /12 KB/);
    assert.doesNotMatch(p.$('files').textContent, /\d\.\d KB/);
    assert.ok(p.$('edit').classList.contains('hidden'));

    p.click(action(p, 'f1', 'download'));
    assert.deepStrictEqual(p.last('downloadFile'), ['downloadFile', 'f1', 'plan.pdf', '12']);
    p.client('JYCCALL', 'openfileResult', { STATE: 'DOWN', ITEM: [{ name: 'plan.pdf', id: 'f1', size: '12', progress: 40, path: '' }] });
    assert.match(p.$('files').textContent, /Downloading/);
    // One at a time, as the client takes them.
    p.click(action(p, 'f2', 'download'));
    assert.strictEqual(p.named('downloadFile').length, 1);
    assert.match(p.doc.querySelector('.dialog').textContent, /current download/);
    p.click(p.doc.querySelector('.dialog button'));
    p.client('JYCCALL', 'openfileResult', { STATE: 'DOWN', ITEM: [{ name: 'plan.pdf', id: 'f1', size: '12', progress: '100',
      path: '/home/u/Documents/file/plan.pdf' }] });
    p.click(action(p, 'f1', 'open'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', 'open', '/home/u/Documents/file/plan.pdf', 'f1']);
    p.click(action(p, 'f1', 'folder'));
    assert.deepStrictEqual(p.last('openFile'), ['openFile', 'opendir', '/home/u/Documents/file/plan.pdf', 'f1']);
    p.click(action(p, 'f1', 'saveas'));
    assert.deepStrictEqual(p.last('saveAsFile'), ['saveAsFile', 'f1', 'plan.pdf', '12']);
    // The file went away: it can be downloaded again.
    p.client('JYCCALL', 'JyObject_reSetLinkName', 'f1');
    assert.ok(action(p, 'f1', 'download'));
    assert.match(p.$('files').textContent, /no longer there/);
    p.click(p.$('btnExit'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
  });

  flow('notice: a new notice to a department picked from the tree, with an attachment, sent; a draft saved', async () => {
    let online = 'true';
    const p = await open({ openfile: 'true', getIsOnline: () => online,
      getUnitInfo: (a) => JSON.stringify({ value: [{ name: 'Sales', type: 'Department', id: a[1], path: '0001/0002', sort: 1 }],
                                           item: 'ok', parent: a[1], parentpath: '0001/0002' }) });
    p.client('JYCCALL', 'loadCompleteResult', doc('create', { rang: [{ type: 'Account', id: 'u1', name: 'Head office' }] }));
    assert.ok(p.$('view').classList.contains('hidden'));
    // The own unit is offered, not chosen: "To" starts empty.
    assert.strictEqual(p.$('range').querySelector('.chip'), null);
    assert.match(p.$('range').textContent, /Choose who receives.*Head office/);
    p.click(p.$('range').querySelector('[data-suggest="u1"]'));
    assert.ok(p.$('range').querySelector('.chip[data-id="u1"]'));
    assert.strictEqual(p.$('range').querySelector('[data-suggest]'), null);
    // Taken away again; sending without anyone is refused.
    p.click(p.$('range').querySelector('[data-id="u1"] button'));
    assert.ok(p.$('range').querySelector('[data-suggest="u1"]'), 'offered again');
    p.type('titleInput', 'Fire drill');
    p.click(p.$('btnSend'));
    assert.strictEqual(p.named('savenotice').length, 0);
    assert.match(p.doc.querySelector('.dialog').textContent, /Choose who receives/);
    p.click(p.doc.querySelector('.dialog button'));

    // The picker: my departments, one opened, a person and a department added.
    p.click(p.$('btnRange'));
    assert.deepStrictEqual(p.last('getMyDept'), ['getMyDept']);
    p.client('JYCCALL', 'getMyDeptResult', { value: [{ name: 'Sales', type: 'Department', id: 'd1', path: '0001/0002', sort: 1 }],
      item: 'ok', parent: 'mydept', parentpath: '' });
    p.click(p.$('pickTree').querySelector('.node[data-key="d1"]'));
    assert.deepStrictEqual(p.last('getDept'), ['getDept', 'd1']);
    p.client('JYCCALL', 'getDeptResult', { value: [{ name: 'Zhao Min', type: 'Member', id: 'zhao@example.test', path: '', sort: 2 }],
      item: 'ok', parent: 'd1', parentpath: '0001/0002' });
    p.click(p.$('pickTree').querySelector('[data-add="zhao@example.test"]'));
    p.click(p.$('pickTree').querySelector('[data-add="d1"]'));
    assert.deepStrictEqual(p.last('getUnitInfo'), ['getUnitInfo', 'd1']);
    p.click(p.$('pickOk'));
    assert.match(p.$('range').textContent, /Zhao Min.*Sales/);

    // An attachment goes up; its id comes with the end of the upload.
    p.click(p.$('btnAttach'));
    assert.deepStrictEqual(p.last('openfile'), ['openfile']);
    p.client('JYCCALL', 'openfileResult', { STATE: 'UP', ITEM: [{ name: 'plan.pdf', id: '', size: '3', progress: 50, path: '/tmp/plan.pdf' }] });
    p.client('JYCCALL', 'openfileResult', { STATE: 'UP', ITEM: [{ name: 'plan.pdf', id: 'F9', size: '3', progress: '100', path: '/tmp/plan.pdf' }] });
    assert.match(p.$('fileCount').textContent, /1 \/ 2/);
    p.$('editor').innerHTML = '<p>At ten</p>';

    // Offline: the client is not asked.
    online = 'false';
    p.click(p.$('btnSend'));
    assert.strictEqual(p.named('savenotice').length, 0);
    p.click(p.doc.querySelector('.dialog button'));
    online = 'true';

    p.click(p.$('btnDraft'));
    const draft = p.last('saveDraft');
    assert.deepStrictEqual(kinds(draft), Array(7).fill('string'));
    p.client('JYCCALL', 'savenoticeResult', { ITEM: 'saveok' });
    assert.match(p.$('status').textContent, /Draft saved/);

    p.click(p.$('btnSend'));
    const sent = p.last('savenotice');
    assert.deepStrictEqual(kinds(sent), Array(7).fill('string'));
    assert.deepStrictEqual(sent.slice(1, 4), ['Fire drill', '<p>At ten</p>', '13']);
    assert.deepStrictEqual(JSON.parse(sent[4]).ITEM, [
      { type: 'Staff', id: 'zhao@example.test', name: 'Zhao Min', parentpath: '0001/0002' },
      { type: 'Department', id: 'd1', name: 'Sales', parentpath: '' }]);
    assert.deepStrictEqual(JSON.parse(sent[5]).ITEM, [{ name: 'plan.pdf', id: 'F9', size: '3' }]);
    assert.strictEqual(sent[6], 'At ten');
    assert.ok(p.$('btnSend').disabled);
    p.client('JYCCALL', 'savenoticeResult', { ITEM: 'senderror' });
    assert.match(p.$('status').textContent, /not sent/);
    assert.ok(!p.$('btnSend').disabled);
    p.click(p.$('btnSend'));
    p.client('JYCCALL', 'savenoticeResult', { ITEM: 'sendok' });
    assert.match(p.$('status').textContent, /was sent/);
    assert.ok(p.$('btnSend').disabled && p.$('titleInput').readOnly);
  });

  flow('notice: a draft opens with its recipients and attachments; every department below a unit is added', async () => {
    const p = await open({ getOaType: 'group', GetIsSelectMember: 'false' });
    p.client('JYCCALL', 'loadCompleteResult', doc('edit', { id: 'NT_1', title: 'Plan', body: '<p>draft</p>',
      rang: [{ type: 'Staff', id: 'zhao@example.test', name: 'Zhao Min', path: '', parentpath: '' }],
      file: [{ id: 'F1', name: 'a.txt', size: '1', path: '' }, { id: 'F2', name: 'b.txt', size: '1', path: '' }] }));
    assert.strictEqual(p.$('titleInput').value, 'Plan');
    assert.strictEqual(p.$('editor').innerHTML, '<p>draft</p>');
    assert.ok(p.$('btnAttach').disabled, 'two of two attachments');
    p.click(p.$('btnRange'));
    // A company of several units starts with all of them.
    assert.deepStrictEqual(p.last('getAllAccount'), ['getAllAccount']);
    p.click(p.$('pickSource').querySelector('[data-source="getMyUnit"]'));
    assert.deepStrictEqual(p.last('getMyUnit'), ['getMyUnit']);
    p.click(p.$('pickSource').querySelector('[data-source="getAllAccount"]'));
    p.client('JYCCALL', 'getAllAccountResult', { value: [{ name: 'Head office', type: 'Account', id: 'u1', path: '0001', sort: 1 }],
      item: 'ok', parent: 'allunit', parentpath: '' });
    p.click(p.$('pickTree').querySelector('[data-all="u1"]'));
    assert.deepStrictEqual(p.last('getAllDept'), ['getAllDept', 'u1']);
    p.client('JYCCALL', 'getAllDeptResult', { value: [{ name: 'Sales', type: 'Department', id: 'd1', path: '0001/0002', sort: 1 },
      { name: 'Staff', type: 'Member', id: 'x@example.test', path: '', sort: 2 }], item: 'ok', parent: 'u1', parentpath: '0001' });
    assert.deepStrictEqual(p.$('range').textContent.replace(/×/g, '|'), 'Zhao Min|Sales|');
  });

  flow('popup: a notice shows its sender and title and opens the notice; a withdrawn one does not open', async () => {
    const p = await openPage('msg_push.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    const item = (id, restype) => ({ MSG: [{ itemid: id, fromname: 'Fire drill', name: 'Wang Li', msgtype: '941745',
      body: 'Fire drill', messageurl: '', datatime: '2026-12-14 09:00:00', restype }] });
    p.client('JYCCALL', 'JyMsgBox_setNewMsg', item('N7', '0'));
    const li = p.$('items').firstChild;
    assert.match(li.textContent, /Wang Li/);
    assert.match(li.textContent, /Notice: Fire drill/);
    p.click(li);
    assert.deepStrictEqual(p.last('saveReadFlag'), ['saveReadFlag', 'N7']);
    assert.deepStrictEqual(p.last('showNoticeInfo'), ['showNoticeInfo', 'N7']);
    p.client('JYCCALL', 'JyMsgBox_setNewMsg', item('N8', '2'));
    assert.match(p.$('items').firstChild.textContent, /withdrawn/);
    p.click(p.$('items').firstChild);
    assert.strictEqual(p.named('showNoticeInfo').length, 1);
  });
};
