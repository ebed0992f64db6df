// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('warning box: text, answer with the close choice, height as a number', async () => {
    const p = await openPage('norvik_tooltip.html', 'JSCallAsCreateWarnFunction', { getLanguageType: 'en_us' });
    assert.ok(p.named('loadComplete').length);
    p.client('JYCALL', 'JyToTipObj_setNewTip', { MSG: [{ showTitle: 'Close Vantro?', showModlue: 'confirm', tipType: 5 }] });
    assert.strictEqual(p.$('text').textContent, 'Close Vantro?');
    assert.strictEqual(typeof p.last('toolTipHeight')[1], 'number');
    p.click(p.$('btnOk'));
    assert.deepStrictEqual(p.last('setResult'), ['setResult', 'ok', 'exit', '0']);
    p.click(p.$('btnOk'));
    assert.strictEqual(p.named('setResult').length, 1, 'answered once');
  });
};
