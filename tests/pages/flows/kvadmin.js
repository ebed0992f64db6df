// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  const org = (value) => JSON.stringify({ value, orgupdated: '1', item: 'ok' });
  const ok = { ITEM: 'ok' }, refused = { ITEM: 'error' };

  flow('admin console: notice senders, groups, locked accounts, OA authentication, password', async () => {
    const p = await openPage('kvadmin.html', 'JSCallAsFunction', {
      getLanguageType: 'en_us',
      getOrgIsUpdateOk: 'true',
      getOasType: '1',
      getAllAccount: org([{ name: 'Head office', type: 'account', id: 'U1', path: '0001', membercount: 3 }]),
      getUnitId: JSON.stringify({ MSG: [{ unitid: 'U1', itemid: 'opsroot@example.test', name: 'Admin', groupNum: '0' }] }),
      unitInfo: org([{ name: 'Head office', type: 'account', id: 'U1', path: '0001' }]),
      getFirstDept: org([{ name: 'Sales', type: 'department', id: 'D1', path: '00010001' }]),
      getDept: org([{ name: 'Bob', type: 'people', id: 'bob@example.test' }, { name: 'Dan', type: 'people', id: 'dan@example.test' }]),
      getMemberInfoWithLike: (c) => JSON.stringify({ MSG: c[1] === 'ca' ?
        [{ name: 'Carol', id: 'carol@example.test', photo: '', unit: 'U1', departmentid: 'D1', postname: '' }] : [] }),
      getGroupStatus: 'no',
      getGroupPriv: JSON.stringify({ range: 'part', supgroup: [{ memberid: 'eve', jid: 'eve@example.test', name: 'Eve' }],
        partuser: [{ memberid: 'bob', jid: 'bob@example.test', name: 'Bob' }] }),
      getIsLockUser: 'true',
      getLoginCheck: 'true',
    });
    assert.ok(p.named('loadComplete').length && p.named('show').length);
    assert.ok(p.$('orgWait').classList.contains('hidden'), 'the organisation is there');
    assert.deepStrictEqual(p.last('getAllNoticeAcc'), ['getAllNoticeAcc']);
    p.client('JYCCALL', 'getAllNoticeAccResult', { ITEM: [{ memberid: 'bob', jid: 'bob@example.test', name: 'Bob',
      range: 'U1', filenum: 5, filesize: 20 }], STATE: 'ok' });
    // The size is in MB, as the notice service's own limit (50 when unset).
    assert.match(p.$('noticeList').textContent, /Bob.*Head office.*5 × 20 MB/);
    assert.strictEqual(p.$('noticeSize').value, '50');

    // One sender by name: the size goes third, the count fourth.
    p.type('noticeWho', 'ca');
    await new Promise((r) => setTimeout(r, 300));
    p.click(p.$('noticeFound').querySelector('li'));
    assert.strictEqual(p.$('noticeWho').value, 'Carol');
    p.$('noticeRange').value = 'all';
    p.$('noticeFiles').value = '3';
    p.$('noticeSize').value = '10';
    p.click(p.$('btnNoticeAdd'));
    assert.deepStrictEqual(p.last('addNoticeAcc'), ['addNoticeAcc', 'carol@example.test', 'all', '10', '3']);
    p.client('JYCCALL', 'addNoticeAccResult', ok);
    assert.strictEqual(p.$('status').textContent, 'The server accepted it');
    assert.strictEqual(p.named('getAllNoticeAcc').length, 2, 'the list is asked for again');
    p.click(p.$('noticeList').querySelector('[data-action="remove"]'));
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('delNoticeAcc'), ['delNoticeAcc', 'bob']);
    p.client('JYCCALL', 'delNoticeAccResult', refused);
    assert.strictEqual(p.$('status').textContent, 'The server refused it');

    // Several from the organisation tree: the whole list is saved.
    p.click(p.$('btnNoticePick'));
    assert.deepStrictEqual(p.last('getFirstDept'), ['getFirstDept', '0001'], 'the own unit opens first');
    p.click(p.doc.querySelector('.orgpick .node[data-key="n:00010001"]'));
    assert.deepStrictEqual(p.last('getDept'), ['getDept', '00010001', 'D1']);
    p.click(p.doc.querySelector('.orgpick .node[data-key="p:dan@example.test"] input'));
    p.doc.querySelector('.orgpick .node[data-key="p:dan@example.test"] input').checked = true;
    p.doc.querySelector('.orgpick .node[data-key="p:dan@example.test"] input').dispatchEvent(new p.w.Event('change'));
    p.click(p.$('btnChosen'));
    const saved = JSON.parse(p.last('saveAllNoticeAcc')[1]);
    assert.deepStrictEqual(saved.VALUE, [{ memberid: 'bob', range: 'U1', filenum: '5', filesize: '20' },
      { memberid: 'dan@example.test', range: 'all', filenum: '3', filesize: '10' }]);
    p.client('JYCCALL', 'saveAllNoticeAccResult', ok);

    // Groups: the status and who may create groups.
    p.click(p.$('tabGroups'));
    assert.strictEqual(p.$('groupStatus').value, 'no');
    assert.strictEqual(p.$('groupRange').value, 'part');
    assert.strictEqual(p.$('supName').textContent, 'Eve');
    p.$('groupStatus').value = 'yes';
    p.click(p.$('btnGroupStatus'));
    assert.deepStrictEqual(p.last('setGroupStatus'), ['setGroupStatus', 'yes']);
    p.client('JYCCALL', 'GroupStatusSetResult', { ITEM: 'ok', STATE: 'yes' });
    p.type('groupWho', 'ca');
    await new Promise((r) => setTimeout(r, 300));
    p.key(p.$('groupWho'), 'Enter');
    p.click(p.$('btnGroupPerm'));
    // People by JID: the client looks each member id up, as for senders.
    assert.deepStrictEqual(p.last('setGroupPermission'), ['setGroupPermission', 'part',
      'bob@example.test,carol@example.test']);
    p.client('JYCCALL', 'setGroupPermissionResult', ok);
    p.type('supWho', 'ca');
    await new Promise((r) => setTimeout(r, 300));
    p.click(p.$('supFound').querySelector('li'));
    p.click(p.$('btnSup'));
    assert.deepStrictEqual(p.last('setSupGroupPermission'), ['setSupGroupPermission', 'carol@example.test']);
    p.client('JYCCALL', 'setSupGroupPermissionResult', refused);
    assert.strictEqual(p.$('status').textContent, 'The server refused it');

    // Locked accounts: listed, one unlocked, all unlocked.
    p.click(p.$('tabLocked'));
    assert.deepStrictEqual(p.last('getAllLockUser'), ['getAllLockUser']);
    p.client('JYCCALL', 'getAllLockUserResult', { ITEM: [{ jid: 'fay@example.test', name: 'Fay', dept: 'Sales',
      time: '2026-12-14 08:30' }], STATE: 'ok' });
    assert.match(p.$('lockedList').textContent, /Fay.*Sales.*2026-12-14 08:30/);
    p.click(p.$('lockedList').querySelector('[data-action="unlock"]'));
    assert.deepStrictEqual(p.last('UnLockUser'), ['UnLockUser', 'fay@example.test']);
    p.client('JYCCALL', 'UnLockUserResult', ok);
    assert.strictEqual(p.named('getAllLockUser').length, 2);
    p.click(p.$('btnUnlockAll'));
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('UnLockAllUser'), ['UnLockAllUser']);

    // OA authentication: read, then switched off with another address.
    p.click(p.$('tabOa'));
    assert.deepStrictEqual(p.last('GetOaAuth'), ['GetOaAuth']);
    p.client('JYCCALL', 'getOaAuthResult', { ITEM: [{ type: 'yes', address: 'https://oa.example.test/auth' }] });
    assert.ok(p.$('oaOn').checked);
    p.$('oaOn').checked = false;
    p.$('oaAddress').value = 'https://oa2.example.test/auth';
    p.click(p.$('btnOaSave'));
    assert.deepStrictEqual(p.last('SetOaAuth'), ['SetOaAuth', 'no', 'https://oa2.example.test/auth']);
    p.client('JYCCALL', 'setOaAuthResult', { ITEM: 'ok', type: 'no' });
    p.client('JYCCALL', 'getOaAuthResult', refused);
    assert.strictEqual(p.$('status').textContent, 'The server refused it');

    // The password: typed twice; the old one first.
    p.click(p.$('tabPassword'));
    p.$('pwdOld').value = 'old secret';
    p.$('pwdNew').value = 'new secret';
    p.$('pwdAgain').value = 'other';
    p.click(p.$('btnPwd'));
    assert.strictEqual(p.named('changePWD').length, 0);
    assert.strictEqual(p.$('status').textContent, 'The new passwords differ');
    p.$('pwdAgain').value = 'new secret';
    p.click(p.$('btnPwd'));
    assert.deepStrictEqual(p.last('changePWD'), ['changePWD', 'old secret', 'new secret']);
    p.client('JYCCALL', 'changePWDResult', ok);
    assert.strictEqual(p.$('pwdOld').value, '');

    // Closing asks first: it ends the program.
    p.click(p.$('btnClose'));
    assert.strictEqual(p.named('exit').length, 0);
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
    for (const c of p.calls) assert.ok(kinds(c).every((k) => k === 'string'), `${c[0]}: texts only`);
  });

  flow('admin console: a server without locked-user listing or OA authentication says so', async () => {
    const p = await openPage('kvadmin.html', 'JSCallAsFunction', { getLanguageType: 'en_us', getIsLockUser: 'false',
      getLoginCheck: 'false', getOrgIsUpdateOk: 'false', getOasType: '', getGroupPriv: JSON.stringify({ range: '' }) });
    assert.ok(!p.$('orgWait').classList.contains('hidden'), 'the organisation is still loading');
    p.click(p.$('tabLocked'));
    assert.ok(!p.$('lockedOff').classList.contains('hidden'));
    assert.strictEqual(p.named('getAllLockUser').length, 0);
    p.click(p.$('tabOa'));
    assert.ok(!p.$('oaOff').classList.contains('hidden'));
    assert.strictEqual(p.named('GetOaAuth').length, 0);
    p.click(p.$('tabGroups'));
    assert.ok(!p.$('powerOff').classList.contains('hidden'), 'without group permissions on the server');
    p.w.close();
  });
};
