// The shared widgets of vantro.js, on a page that loads it.
'use strict';

module.exports = ({ flow, openPage, assert }) => {
  flow('widgets: menu, dialogs, list, tree, file box, pager', async () => {
    const p = await openPage('norvik_tooltip.html', 'JSCallAsCreateWarnFunction', { getLanguageType: 'en_us' });
    const V = p.w.Vantro;
    const doc = p.doc;

    // A context menu: a separator at the ends is dropped, a disabled entry does nothing.
    let chosen = '';
    const host = V.el('div');
    doc.body.appendChild(host);
    V.contextMenu(host, () => [null, { label: 'remove', action: () => { chosen = 'remove'; } },
      { text: '<b>x</b>', disabled: true, action: () => { chosen = 'x'; } }, null]);
    host.dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    const items = doc.querySelectorAll('.menu li');
    assert.deepStrictEqual([...items].map((li) => li.textContent), ['Remove', '<b>x</b>'], 'texts stay texts');
    p.click(items[1]);
    assert.strictEqual(chosen, '');
    p.click(items[0]);
    assert.strictEqual(chosen, 'remove');
    assert.strictEqual(doc.querySelector('.menu'), null, 'a choice closes the menu');

    // Sizes the client gives in whole KB (9,877 bytes are 9, 41 bytes 1):
    // shown as whole KB, then MB and GB with two decimals.
    assert.deepStrictEqual([9, 1, 0, 1023, 1024, 2500, 51200, 1048576, 'n/a', ''].map(V.sizeKB),
      ['9 KB', '1 KB', '0 KB', '1023 KB', '1.00 MB', '2.44 MB', '50.00 MB', '1.00 GB', 'n/a', '']);

    // Local files: absolute paths and file addresses of one, nothing else.
    assert.strictEqual(V.fileUrl('/home/a/b c.png'), 'file:///home/a/b%20c.png');
    assert.strictEqual(V.fileUrl('file:///home/a/g#1.png'), 'file:///home/a/g%231.png');
    assert.deepStrictEqual(['css/images/group_photo.png', 'file://host/x.png', 'http://x/y.png'].map(V.fileUrl), ['', '', '']);

    // Confirm with its check box; Escape cancels; Enter presses OK.
    let answer = null;
    V.confirm('Remove <all>?', (checked) => { answer = checked; }, { check: 'remove' });
    assert.strictEqual(doc.querySelector('.dialog-text').textContent, 'Remove <all>?');
    doc.getElementById('dialogCheck').checked = true;
    p.click(doc.getElementById('dialogOk'));
    assert.strictEqual(answer, true);
    assert.strictEqual(doc.querySelector('.overlay'), null);
    let cancelled = false;
    V.confirm('Again?', () => { answer = 'again'; }, { cancel: () => { cancelled = true; } });
    p.key(doc.body, 'Escape');
    assert.ok(cancelled && answer === true && !doc.querySelector('.overlay'));
    let typed = null;
    V.prompt('name', 'old', (v) => { if (!v) return false; typed = v; return true; });
    doc.getElementById('dialogInput').value = '';
    p.key(doc.getElementById('dialogInput'), 'Enter');
    assert.ok(doc.querySelector('.overlay'), 'an empty name keeps the prompt open');
    doc.getElementById('dialogInput').value = 'new';
    p.key(doc.getElementById('dialogInput'), 'Enter');
    assert.strictEqual(typed, 'new');

    // A list: rows by key, order, selection by keys, open and menu.
    const ul = V.el('ul', 'list');
    doc.body.appendChild(ul);
    const opened = [];
    const list = V.list(ul, {
      key: (r) => r.id, draw: (r, li) => li.appendChild(V.el('span', 'name', r.name)), empty: 'no_result',
      sort: (a, b) => a.name.localeCompare(b.name), open: (r) => opened.push(r.id),
      menu: (r) => [{ label: 'remove', action: () => list.remove(r.id) }],
    });
    assert.strictEqual(ul.textContent, 'No results');
    list.set([{ id: 'b', name: 'Bea' }, { id: 'a', name: 'Al"x' }]);
    assert.deepStrictEqual([...ul.children].map((li) => li.getAttribute('data-key')), ['a', 'b']);
    p.click(ul.children[0]);
    p.key(ul, 'ArrowDown');
    assert.strictEqual(list.selected().id, 'b');
    p.key(ul, 'Enter');
    p.dblclick(ul.children[0]);
    assert.deepStrictEqual(opened, ['b', 'a']);
    list.put({ id: 'b', name: 'Bo' });
    assert.strictEqual(ul.children.length, 2);
    ul.children[0].dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true }));
    p.click(doc.querySelector('.menu li'));
    assert.deepStrictEqual(Array.from(list.rows(), (r) => r.id), ['b']);

    // A tree asks for children once and fills them under their node.
    const tul = V.el('ul');
    doc.body.appendChild(tul);
    const asked = [];
    const tree = V.tree(tul, {
      key: (d) => d.path, leaf: (d) => d.type === 'people', draw: (d, label) => label.appendChild(V.el('span', '', d.name)),
      load: (d) => asked.push(d.path), open: (d) => opened.push(d.path),
    });
    tree.fill(null, [{ path: 'u1', name: 'Unit' }]);
    p.click(tul.querySelector('.node'));
    p.click(tul.querySelector('.node'));
    p.click(tul.querySelector('.node'));
    assert.deepStrictEqual(asked, ['u1']);
    tree.fill('u1', [{ path: 'u1/p', name: 'Pat', type: 'people' }]);
    p.dblclick(tree.node('u1/p').row);
    assert.strictEqual(opened[opened.length - 1], 'u1/p');
    tree.fill(null, []);
    assert.strictEqual(tree.node('u1/p'), undefined, 'a refilled level forgets the nodes below');

    // A file box keeps its bar inside whatever the percentage says.
    const box = V.fileBox({ name: 'report.pdf', size: 2048 });
    box.set({ percent: 250, state: 'Downloading' });
    assert.strictEqual(box.el.querySelector('.progress > div').style.width, '100%');
    assert.strictEqual(box.el.querySelector('.filemeta').textContent, '2.0 KB');
    box.set({ percent: -3 });
    assert.strictEqual(box.el.querySelector('.progress > div').style.width, '0%');

    // A pager stays within its pages.
    const pages = [];
    const pagerEl = V.el('div');
    const pager = V.pager(pagerEl, (n) => pages.push(n));
    pager.set(1, 3);
    p.click(pagerEl.querySelector('[data-page=last]'));
    p.click(pagerEl.querySelector('[data-page=next]'));
    p.click(pagerEl.querySelector('[data-page=prev]'));
    assert.deepStrictEqual(pages, [3, 2]);
  });

  flow('widgets: a menu\'s separators stand only between entries, one at a time', async () => {
    const p = await openPage('norvik_tooltip.html', 'JSCallAsCreateWarnFunction', { getLanguageType: 'en_us' });
    const V = p.w.Vantro;
    const entry = { label: 'remove', action: () => {} };
    const ul = V.menu(1, 1, [null, entry, null, null, entry, null, null]);
    assert.deepStrictEqual([...ul.children].map((li) => li.className), ['', 'sep', '']);
    V.closeMenu();
  });

  flow('labels: the page speaks the language the client names, simplified Chinese for an unknown one', async () => {
    const cases = [['zh_tw', '新訊息', '使用者名稱', 'zh-Hant-TW'], ['en_us', 'New messages', 'User name', 'en'],
                   ['zh_cn', '新消息', '用户名', 'zh-Hans-CN'], ['fr_fr', '新消息', '用户名', 'zh-Hans-CN']];
    for (const [code, title, label, lang] of cases) {
      const p = await openPage('msg_push.html', 'JSCallAsFunction', { getLanguageType: code });
      assert.strictEqual(p.doc.title, title, code);
      assert.strictEqual(p.w.Vantro.t('username'), label, code);
      assert.strictEqual(p.doc.documentElement.lang, lang, code);
    }
  });
};
