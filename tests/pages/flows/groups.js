// Flows of the group windows' pages: the create-group window and the member
// editors (creat_new_group.html), the group information editor
// (jy_group_set.html).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  const dir = (value, item) => JSON.stringify({ value, orgupdated: '1', item: item || 'ok' });
  const unit = (id, name, path) => ({ name, type: 'account', id, onlinesize: 0, membercount: 5, path });
  const dept = (id, name, path) => ({ name, type: 'department', id, onlinesize: 0, membercount: 2, path });
  const person = (jid, name) => ({ name, type: 'people', id: jid, onlinesize: '0', membercount: 0, path: '',
    deptid: 'D1', sex: '1', online: '0' });
  const tick = (ms) => new Promise((r) => setTimeout(r, ms));

  // The create page of a user in unit U2 (of two), the directory as answers.
  async function createPage(extra) {
    let firstDeptAsked = 0;
    const p = await openPage('creat_new_group.html', 'JSCallAsFunction', Object.assign({
      getLanguageType: 'en_us',
      getskin: 'blue',
      getUnitId: JSON.stringify({ MSG: [{ unitid: 'U2', itemid: 'alice@x', name: 'Alice', groupNum: '3' }] }),
      getOasType: 'multi',
      getAllAccount: dir([{ name: 'groups', type: 'group', id: 'r', path: '0000' }, unit('U1', 'Head office', '0001'),
        unit('U2', 'Works', '0002')]),
      unitInfo: (a) => (a[1] === 'U2' ? dir([unit('U2', 'Works', '0002')]) : dir([], 'notfound')),
      // The unit's departments are still arriving at the first question.
      getFirstDept: (a) => (a[1] === '0002' && firstDeptAsked++ === 0 ? 'wait' : dir([dept('D1', 'Sales', '00020001')])),
      getDept: () => dir([person('bob@x', 'Bob <b>B</b>'), person('alice@x', 'Alice')]),
      getMemberInfoWithLike: (a) => JSON.stringify({ MSG: a[1] === 'ca' ?
        [{ name: 'Carol', id: 'carol@x', photo: '', unit: 'U1', departmentid: 'D9', postname: 'Clerk' },
         { name: 'Dave', id: 'dave@x', photo: '', unit: 'U1', departmentid: 'D9', postname: '' }] : [] }),
    }, extra));
    p.chosen = () => [...p.doc.querySelectorAll('#chosenList li[data-jid]')].map((li) => li.getAttribute('data-jid'));
    p.status = () => p.$('status').textContent;
    p.search = async (text) => {
      p.type('memberSearch', text);
      await tick(300);
    };
    return p;
  }

  flow('create group: people picked from the tree and by name, the create request, refusals and success', async () => {
    const p = await createPage();
    assert.deepStrictEqual(p.last('loadComplete'), ['loadComplete']);
    assert.strictEqual(p.doc.body.getAttribute('data-skin'), 'blue');
    assert.strictEqual(p.named('getAllAccount').length, 0, 'nothing is read before the window opens');

    // The groups panel opens it: an empty form, the user as a fixed member,
    // the own unit (one of two) opened; its departments come a moment later.
    p.client('JYCCALL', 'JyDialogObj_loadDataStart', '');
    assert.deepStrictEqual(p.chosen(), ['alice@x']);
    assert.strictEqual(p.doc.querySelector('#chosenList li .remove'), null, 'the creator stays');
    assert.strictEqual(p.$('memberCount').textContent, '1 / 3');
    assert.ok(!p.doc.querySelector('.node[data-path="0000"]'), 'the group root is no unit');
    assert.deepStrictEqual(p.last('unitInfo'), ['unitInfo', 'U2']);
    assert.deepStrictEqual(p.last('getFirstDept'), ['getFirstDept', '0002']);
    assert.ok(!p.$('orgWait').classList.contains('hidden'));
    await tick(1700);
    assert.ok(p.$('orgWait').classList.contains('hidden'));
    p.click(p.doc.querySelector('.node[data-path="00020001"]'));
    assert.deepStrictEqual(p.last('getDept'), ['getDept', '00020001', 'D1']);
    const bob = p.doc.querySelector('.node[data-jid="bob@x"]');
    assert.match(bob.textContent, /Bob <b>B<\/b>/, 'names are text');
    p.click(bob);
    assert.deepStrictEqual(p.chosen(), ['alice@x', 'bob@x']);
    assert.strictEqual(p.doc.querySelector('.node[data-jid="bob@x"] .pick').textContent, '✓');

    // By name: Carol is added; Dave would be one too many.
    await p.search('ca');
    assert.deepStrictEqual(p.last('getMemberInfoWithLike'), ['getMemberInfoWithLike', 'ca']);
    assert.ok(p.$('orgPane').classList.contains('hidden'));
    p.click(p.doc.querySelector('#searchList li[data-jid="carol@x"]'));
    p.click(p.doc.querySelector('#searchList li[data-jid="dave@x"]'));
    assert.deepStrictEqual(p.chosen(), ['alice@x', 'bob@x', 'carol@x']);
    assert.strictEqual(p.status(), 'A group holds at most 3');
    await p.search('');
    assert.ok(!p.$('orgPane').classList.contains('hidden'));

    // A name is needed; then the request goes with the member count as a number.
    p.click(p.$('btnOk'));
    assert.strictEqual(p.named('createGroup').length, 0);
    assert.strictEqual(p.status(), 'Enter the group name');
    p.type('groupName', ' Team ');
    p.type('groupMood', 'our mood');
    p.$('groupPublic').checked = true;
    p.click(p.$('btnOk'));
    const sent = p.last('createGroup');
    assert.deepStrictEqual(sent, ['createGroup', 'Team', '4', 3, 'bob@x,carol@x', '1', 'our mood', '']);
    assert.deepStrictEqual(kinds(sent)[3], 'number');
    assert.ok(p.$('btnOk').disabled, 'one request at a time');

    // Refused: the window stays with the reason; then created: it closes.
    p.client('JYCCALL', 'JyDialogObj_setCreateGroupMessage', { MSG: [{ result: '-2' }] });
    assert.strictEqual(p.status(), 'You may not create groups');
    assert.ok(!p.$('btnOk').disabled);
    p.client('JYCCALL', 'JyDialogObj_setCreateGroupMessage', { MSG: [{ result: '-3' }] });
    assert.strictEqual(p.status(), 'The server does not allow new groups');
    p.click(p.$('btnOk'));
    p.client('JYCCALL', 'JyDialogObj_setCreateGroupMessage', { MSG: [{ result: '-1' }] });
    assert.strictEqual(p.status(), 'The group could not be created');
    p.click(p.$('btnOk'));
    p.client('JYCCALL', 'JyDialogObj_setCreateGroupMessage', { MSG: [{ result: '0' }] });
    assert.strictEqual(p.named('exit').length, 1);

    // Opened again for one person (a card's "new group"): a fresh form with him.
    p.client('JYCCALL', 'JyDialogObj_setNewGroupMember', { MSG: [{ memberID: 'dave@x', memberName: 'Dave' }] });
    assert.deepStrictEqual(p.chosen(), ['alice@x', 'dave@x']);
    assert.strictEqual(p.$('groupName').value, '');
    // The window buttons.
    p.click(p.$('btnMin'));
    p.click(p.$('btnCancel'));
    assert.ok(p.named('wndMin').length && p.named('cancleGroupInfo').length);
  });

  // An editor showing group g1 (Alice, Bob and the temporary Tina).
  const g1 = (members, creator, extra) => Object.assign({ MSG: [{ groupID: 'g1@group', groupName: 'Team <1>',
    itemID: 'alice@x', creator: creator === undefined ? 'alice@x' : creator,
    groupMembersInfo: members.map(([id, name, t]) => ({ groupID: 'g1@group', memberID: id, memberName: name, isTemp: t })) }] },
    extra);
  const team = [['alice@x', 'Alice', '0'], ['bob@x', 'Bob', '0'], ['tina@x', 'Tina', '1']];
  async function editor(isTemp, creator) {
    const p = await createPage({
      getUnitId: JSON.stringify({ MSG: [{ unitid: 'U2', itemid: 'alice@x', name: 'Alice', groupNum: isTemp ? '300' : '200' }] }),
    });
    p.client('JYCCALL', 'JyDialogObj_loadDataStart', { MSG: [{ groupid: '' }] });
    assert.strictEqual(p.named('getAllAccount').length, 0, 'an editor without a group reads nothing');
    p.client('JYCCALL', 'JyDialogObj_loadDataStart', { MSG: [{ groupid: 'g1@group' }] });
    p.client('JYCCALL', 'JyDialogObj_setGroupMemberInfo', g1(team, creator, { TEMP: isTemp ? '1' : '0' }));
    return p;
  }
  const removable = (p) => [...p.doc.querySelectorAll('#chosenList li[data-jid]')]
    .filter((li) => li.querySelector('.remove')).map((li) => li.getAttribute('data-jid'));

  flow('member editor: the group shown, members added and removed, the time-out, dissolving', async () => {
    const p = await editor(false);
    assert.deepStrictEqual(p.last('wndShow'), ['wndShow'], 'shown once its members are in');
    assert.strictEqual(p.$('title').textContent, 'Members');
    assert.strictEqual(p.$('groupTitle').textContent, 'Team <1>');
    assert.ok(p.$('createForm').classList.contains('hidden'));
    assert.deepStrictEqual(removable(p), ['bob@x', 'tina@x'], 'everyone but oneself');
    assert.strictEqual(p.$('memberCount').textContent, '3 / 200');

    // Nothing changed: the window just closes.
    p.click(p.$('btnOk'));
    assert.strictEqual(p.named('exit').length, 1);
    assert.strictEqual(p.named('updateGroupMemberInfo').length, 0);

    // Bob out, Dave in.
    p.click(p.doc.querySelector('#chosenList li[data-jid="bob@x"] .remove'));
    await p.search('ca');
    p.click(p.doc.querySelector('#searchList li[data-jid="dave@x"]'));
    p.click(p.$('btnOk'));
    assert.deepStrictEqual(p.last('updateGroupMemberInfo'), ['updateGroupMemberInfo', 'g1@group', 'dave@x', 'bob@x']);
    assert.strictEqual(p.named('hasTempGroupMember').length, 0);
    assert.ok(p.$('btnOk').disabled);
    p.client('JYCCALL', 'JyObject_setTimeout', '');
    assert.strictEqual(p.status(), 'The server did not answer in time; try again later');
    assert.ok(!p.$('btnOk').disabled);

    // Dissolving asks first.
    p.click(p.$('btnDissolve'));
    p.click(p.$('dialogCancel'));
    assert.strictEqual(p.named('dissolveGroup').length, 0);
    p.click(p.$('btnDissolve'));
    p.click(p.$('dialogOk'));
    assert.deepStrictEqual(p.last('dissolveGroup'), ['dissolveGroup', 'g1@group']);
    assert.strictEqual(p.status(), 'Dissolving…');
    assert.ok(p.$('btnDissolve').disabled);
    // Refused by the server: said at once, and the buttons are back.
    p.client('JYCCALL', 'JyDialogObj_setRequestResult', { MSG: [{ groupID: 'g1@group', request: 'dissolve', result: 'error' }] });
    assert.strictEqual(p.status(), 'The server refused it');
    assert.ok(!p.$('btnDissolve').disabled && !p.$('btnOk').disabled);
  });

  flow('member editor: dissolving is offered to the creator alone; a member who left goes from the list', async () => {
    const p = await editor(false, 'bob@x');
    assert.ok(p.$('btnDissolve').classList.contains('hidden'), 'not his group');
    // Carol added by the user, Tina taken out; then Bob leaves meanwhile.
    await p.search('ca');
    p.click(p.doc.querySelector('#searchList li[data-jid="carol@x"]'));
    p.click(p.doc.querySelector('#chosenList li[data-jid="tina@x"] .remove'));
    const shown = p.named('wndShow').length;
    p.client('JYCCALL', 'JyDialogObj_setGroupMemberInfo', g1([['alice@x', 'Alice', '0'], ['tina@x', 'Tina', '1']],
      'bob@x', { TEMP: '0', RENEWED: '1' }));
    assert.deepStrictEqual(p.chosen(), ['alice@x', 'carol@x']);
    assert.strictEqual(p.named('wndShow').length, shown, 'a renewed list does not show the window');
    p.click(p.$('btnOk'));
    assert.deepStrictEqual(p.last('updateGroupMemberInfo'), ['updateGroupMemberInfo', 'g1@group', 'carol@x', 'tina@x']);
    // A renewed list for another group, or while a request is out, changes nothing.
    p.client('JYCCALL', 'JyDialogObj_setGroupMemberInfo', g1([['alice@x', 'Alice', '0']], 'bob@x', { TEMP: '0', RENEWED: '1' }));
    assert.deepStrictEqual(p.chosen(), ['alice@x', 'carol@x']);
  });

  flow('temporary-member editor: only temporary members change; the chat window hears of them', async () => {
    const p = await editor(true);
    assert.strictEqual(p.$('title').textContent, 'Temporary members');
    assert.ok(p.$('btnDissolve').classList.contains('hidden'));
    assert.deepStrictEqual(removable(p), ['tina@x']);
    assert.strictEqual(p.$('memberCount').textContent, '3 / 300');
    await p.search('ca');
    p.click(p.doc.querySelector('#searchList li[data-jid="carol@x"]'));
    assert.ok(p.doc.querySelector('#chosenList li[data-jid="carol@x"] .tag'), 'marked temporary');
    p.click(p.$('btnOk'));
    assert.deepStrictEqual(p.last('updateTempGroupMemberInfo'), ['updateTempGroupMemberInfo', 'g1@group', 'carol@x', '']);
    assert.deepStrictEqual(p.last('hasTempGroupMember'), ['hasTempGroupMember', 'g1@group']);

    // The server turns groups off: nothing can be sent.
    p.client('JYCCALL', 'JyObject_setGroupStatus', { MSG: { msgType: 'no' } });
    assert.ok(!p.$('groupsOff').classList.contains('hidden'));
    assert.ok(p.$('btnOk').disabled);
    p.client('JYCCALL', 'JyObject_setGroupStatus', { MSG: { msgType: 'yes' } });
    assert.ok(p.$('groupsOff').classList.contains('hidden'));
  });

  async function infoPage(group) {
    const p = await openPage('jy_group_set.html', 'JSCallAsFunction', {
      getLanguageType: 'en_us',
      getGroupInfo: () => (group.value === null ? '' : JSON.stringify(group.value)),
    });
    p.status = () => p.$('status').textContent;
    p.open = (id) => {
      p.client('JYCCALL', 'JyDialogObj_reload', '');
      p.client('JYCCALL', 'JyDialogObj_loadDataStart', { MSG: [{ groupid: id }] });
    };
    return p;
  }

  flow('group information: the group shown, a photo uploaded, saved with its id; failures said', async () => {
    const group = { value: { groupID: 'g1@group', name: 'Team <1>', groupType: '0', description: 'our mood',
      photo: 'css/images/group_photo.png' } };
    const p = await infoPage(group);
    assert.ok(p.named('loadComplete').length);
    assert.ok(p.$('btnSave').disabled, 'nothing to save before a group is shown');
    p.open('g1@group');
    assert.strictEqual(p.$('groupName').value, 'Team <1>');
    assert.strictEqual(p.$('groupMood').value, 'our mood');
    assert.strictEqual(p.$('groupPublic').checked, false);
    assert.strictEqual(p.$('photo').querySelector('img'), null, 'the page set\'s picture: a letter');
    assert.strictEqual(p.$('photo').textContent, 'T');

    // A photo chosen: shown and sent up; a failed upload puts the old one back.
    p.click(p.$('btnPhoto'));
    assert.deepStrictEqual(p.last('selectGroupPhoto'), ['selectGroupPhoto']);
    p.client('JYCCALL', 'JyDialogObj_setGroupPhoto', { MSG: [{ photo: '/home/a/p.png' }] });
    assert.deepStrictEqual(p.last('uploadPhoto'), ['uploadPhoto', '/home/a/p.png']);
    assert.strictEqual(p.$('photo').querySelector('img').getAttribute('src'), 'file:///home/a/p.png');
    assert.ok(p.$('btnSave').disabled, 'no save while the photo goes up');
    p.client('JYCCALL', 'JyDialogObj_setGroupPhotoResult', { MSG: [{ result: 'error' }] });
    assert.strictEqual(p.status(), 'The photo could not be uploaded');
    assert.strictEqual(p.$('photo').querySelector('img'), null);
    p.client('JYCCALL', 'JyDialogObj_setGroupPhoto', { MSG: [{ photo: '/home/a/q.png' }] });
    p.client('JYCCALL', 'JyDialogObj_setGroupPhotoResult', { MSG: [{ result: 'gphoto7.png' }] });
    assert.strictEqual(p.status(), 'Photo uploaded; saving makes it the group\'s');

    // Saved with the new name and the photo's id; a refusal is said.
    p.type('groupName', '');
    p.click(p.$('btnSave'));
    assert.strictEqual(p.status(), 'Enter the group name');
    p.type('groupName', 'New name');
    p.$('groupPublic').checked = true;
    p.click(p.$('btnSave'));
    assert.deepStrictEqual(p.last('saveGroupInfo'), ['saveGroupInfo', 'New name', '1', 'our mood', 'gphoto7.png']);
    p.client('JYCCALL', 'JyDialogObj_setSaveResult', { MSG: [{ result: '1' }] });
    assert.strictEqual(p.status(), 'Not saved');
    assert.strictEqual(p.named('exit').length, 0);
    p.click(p.$('btnSave'));
    p.client('JYCCALL', 'JyDialogObj_setSaveResult', { MSG: [{ result: '0' }] });
    assert.strictEqual(p.named('exit').length, 1);

    // Opened again: the photo is the group's own unless a new one goes up.
    p.open('g1@group');
    p.click(p.$('btnSave'));
    assert.deepStrictEqual(p.last('saveGroupInfo'), ['saveGroupInfo', 'Team <1>', '0', 'our mood', '']);

    // A group the store lacks; a relogin clears the window.
    group.value = null;
    p.open('gone@group');
    assert.strictEqual(p.status(), 'This group is not known here');
    assert.ok(p.$('btnSave').disabled && p.$('btnPhoto').disabled);
    group.value = { groupID: 'g2@group', name: 'Other', groupType: '1', description: '', photo: '' };
    p.open('g2@group');
    p.client('JYCCALL', 'relogin', '');
    assert.strictEqual(p.$('groupName').value, '');
    p.click(p.$('btnClose'));
    p.click(p.$('btnCancel'));
    p.click(p.$('btnMin'));
    assert.ok(p.named('exit').length === 2 && p.named('cancleGroupInfo').length && p.named('wndMin').length);
  });
};
