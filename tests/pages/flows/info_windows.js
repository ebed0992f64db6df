// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, assert }) => {
  flow('about: versions from "loadComplete", closed by its button and Escape', async () => {
    const ver = JSON.stringify({ VER: [{ vantro_ver: '2.3.0.1', oa_server_ver: '7.1', oa_build_id: '',
      oa_product_edition: '<b>Pro</b>', jy_build_id: '' }] });
    const p = await openPage('jy_about.html', 'JSCallAsFunction', { getLanguageType: 'en_us', loadComplete: ver });
    assert.strictEqual(p.$('ver_vantro_ver').textContent, '2.3.0.1');
    assert.strictEqual(p.$('ver_oa_product_edition').textContent, '<b>Pro</b>', 'texts stay texts');
    assert.strictEqual(p.$('ver_oa_build_id'), null, 'a value the server never gave is left out');
    assert.strictEqual(typeof p.w.setPersonInfo, 'function', 'the window\'s dispatcher');
    p.click(p.$('btnClose'));
    p.key(p.doc.body, 'Escape');
    assert.strictEqual(p.named('exit').length, 2);
  });

  flow('pushed message: title, body with links opened by the client, close', async () => {
    const p = await openPage('jy_public_net_push.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    p.client('JYCCALL', 'Set_Push_Msg', { MSG: { title: 'New <i>version</i>', subscript: '2026-12-14 09:00:00',
      body: 'Read https://vantro.example.test/notes first.\n<script>x()</script>' } });
    assert.strictEqual(p.$('title').textContent, 'New <i>version</i>');
    assert.match(p.$('body').textContent, /<script>x\(\)<\/script>/);
    assert.strictEqual(p.$('body').querySelector('script'), null);
    p.click(p.$('body').querySelector('a'));
    assert.deepStrictEqual(p.last('openUrl'), ['openUrl', 'https://vantro.example.test/notes']);
    assert.strictEqual(p.$('subscript').textContent, '2026-12-14 09:00:00');
    p.click(p.$('btnClose'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
  });

  flow('update information: slides in when loaded, links through the client, close', async () => {
    const p = await openPage('jy_version_template.html', 'JSCallAsFunction', { getLanguageType: 'en_us' });
    assert.ok(p.named('loadComplete').length, 'its window slides in once the page is there');
    assert.strictEqual(p.$('notes').textContent, 'Vantro has been updated.', 'a page without notes says so');
    const notes = p.$('notes');
    notes.innerHTML = '<a href="https://vantro.example.test/2.4">2.4</a> <a href="file:///etc/passwd">x</a>';
    p.click(notes.querySelector('a'));
    p.click(notes.querySelectorAll('a')[1]);
    assert.deepStrictEqual(p.named('openUrl'), [['openUrl', 'https://vantro.example.test/2.4']]);
    p.click(p.$('btnClose'));
    assert.deepStrictEqual(p.last('exit'), ['exit']);
  });
};
