// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, assert }) => {
  flow('person card', async () => {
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
    assert.strictEqual(card.$('online').className, 'dot offline', 'another member offline');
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
    // WebKit tells the root element, not the document, that the pointer left.
    card.w.document.documentElement.dispatchEvent(new card.w.MouseEvent('mouseleave'));
    assert.deepStrictEqual(card.last('hideItemInfo'), ['hideItemInfo']);
  });
};
