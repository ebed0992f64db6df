// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('person card and settings', async () => {
    const card = await openPage('info.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(card.named('getskin').length);
    card.w.setPersonInfo(JSON.stringify({ MSG: [{ itemid: 'bob@example.test', name: '<b>Bob</b>', photo: '',
      online: '0', department: 'Sales', sign: 'on leave', position: 'Clerk', handphone: '555 1234',
      telphone: '******', mail: 'bob@example.test', unitname: '', ismy: 'false' }] }));
    assert.strictEqual(card.$('name').textContent, '<b>Bob</b>', 'shown as text');
    const shown = ['itemid', 'department', 'sign', 'position', 'handphone', 'telphone', 'mail']
      .map((k) => card.$(k).textContent);
    assert.deepStrictEqual(shown, ['bob@example.test', 'Sales', 'on leave', 'Clerk', '555 1234', '******', 'bob@example.test']);
    assert.ok(card.$('unitname').classList.contains('hidden'), 'no unit row without a unit');
    card.click(card.$('sign'));
    assert.ok(card.$('signEdit').classList.contains('hidden'), 'only the own mood is edited');
    // The own card: presence, unit, and the mood set with Enter.
    card.w.setPersonInfo(JSON.stringify({ MSG: [{ itemid: 'alice@example.test', name: 'Alice', online: '2',
      unitname: 'Head office', mood: 'busy day', ismy: 'true' }] }));
    assert.strictEqual(card.$('online').className, 'dot away');
    assert.ok(!card.$('unitname').classList.contains('hidden'));
    card.click(card.$('sign'));
    card.$('signEdit').value = 'back at 3';
    card.key(card.$('signEdit'), 'Enter');
    assert.deepStrictEqual(card.last('setmood'), ['setmood', 'back at 3']);
    card.w.document.dispatchEvent(new card.w.MouseEvent('mouseleave'));
    assert.deepStrictEqual(card.last('hideItemInfo'), ['hideItemInfo']);

    const s = await openPage('jy_set.html', 'JSCallAsFunction', {
      getLanguageType: 'en_us',
      get_setting_param: (a) => JSON.stringify({ MSG: [a[1] === 'com'
        ? { pagename: 'com', keepMainWndTop: '0', jy_set_closeType: '1', default_language: 'en_us' }
        : { pagename: a[1] }] }),
    });
    s.client('JYCCALL', 'reinit', '');
    assert.deepStrictEqual(s.named('get_setting_param').map((c) => c[1]), ['com', 'msg', 'file', 'hotKey']);
    s.doc.querySelector('[data-key="com/keepMainWndTop"]').checked = true;
    s.click(s.$('btnSave'));
    assert.deepStrictEqual(s.last('set_setting_param'), ['set_setting_param', 'com/keepMainWndTop/1']);
    assert.ok(s.named('makesure').length);
  });
};
