// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('person card and settings', async () => {
    const card = await openPage('info.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    card.w.setPersonInfo(JSON.stringify({ MSG: [{ itemid: 'bob@example.test', name: 'Bob', department: 'Sales',
      mail: 'bob@example.test', ismy: 'false' }] }));
    assert.strictEqual(card.$('name').textContent, 'Bob');
    assert.strictEqual(card.$('department').textContent, 'Sales');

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
