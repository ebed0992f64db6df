// History window: the stored messages of one conversation, page by page.
(function () {
  'use strict';
  var V = window.Vantro;
  var me = { itemid: '' };
  var convs = [];
  var current = null;
  var page = 0, pages = 0;
  // Any non-empty upper bound means "no upper bound" to the client.
  var NO_UPPER = '1';

  function isGroup(c) { return V.text(c.itemid).indexOf('@group') > 0 || c.msgtype === 'groupchat'; }

  function renderList() {
    var list = V.$('chats');
    V.clear(list);
    convs.forEach(function (c) {
      var li = V.el('li', current && c.itemid === current.itemid ? 'selected' : '');
      li.appendChild(V.avatar(c.photo, c.name));
      li.appendChild(V.el('span', 'ellipsis grow', c.name || c.itemid));
      li.onclick = function () { open(c); };
      list.appendChild(li);
    });
  }
  function open(c) {
    current = c;
    V.$('title').textContent = V.text(c.name || c.itemid);
    renderList();
    count();
  }
  function count() {
    if (!current) return;
    var keyword = V.$('keyword').value.trim();
    var r = V.msg(V.text(V.call(isGroup(current) ? 'getGroupHistoryCount' : 'getHistoryCount',
                                V.text(current.itemid), '', NO_UPPER, keyword)))[0] || {};
    pages = Math.max(0, Number(r.pages) || 0);
    load(pages);   // newest page first
  }
  function load(n) {
    page = n;
    V.$('pageInfo').textContent = pages ? page + ' / ' + pages : '';
    V.$('first').disabled = V.$('prev').disabled = page <= 1;
    V.$('next').disabled = V.$('last').disabled = page >= pages;
    V.clear(V.$('messages'));
    V.show(V.$('empty'), pages === 0);
    if (!current || page < 1) return;
    var keyword = V.$('keyword').value.trim();
    if (isGroup(current)) {
      // The group page is answered at once.
      show(V.text(V.call('getGroupHistoryRecords', V.text(current.itemid), '', NO_UPPER, keyword, page)));
    } else {
      V.call('getHistoryRecords', V.text(current.itemid), '', NO_UPPER, keyword, page);
    }
  }
  function show(text) {
    var conv = V.msg(text)[0];
    if (!conv || !current || V.text(conv.itemid) !== V.text(current.itemid)) return;
    var box = V.$('messages');
    V.clear(box);
    (conv.body || []).forEach(function (m) {
      var mine = V.text(m.itemid) === me.itemid && me.itemid !== '';
      var row = V.el('div', 'msg' + (mine ? ' mine' : ''));
      row.appendChild(V.avatar(m.photo, m.name));
      var col = V.el('div');
      col.appendChild(V.el('div', 'meta', V.text(m.name) + '  ' + V.text(m.time)));
      var bubble = V.el('div', 'bubble');
      var type = V.text(m.msgtype);
      if (type === 'image') {
        var img = V.el('img', 'pic');
        img.src = V.fileUrl(m.filepath);
        img.alt = V.t('picture');
        img.onclick = function () { V.call('viewImage', V.text(m.msgid || m.fileid)); };
        bubble.appendChild(img);
      } else if (type === 'filetrans') {
        bubble.appendChild(V.el('div', 'name', m.filename));
        if (m.fileid) {
          var a = V.el('a', 'link small', V.t('open_folder'));
          a.href = '#';
          a.onclick = function (ev) { ev.preventDefault(); V.call('openFileOrDis', V.text(m.fileid), '1'); };
          bubble.appendChild(a);
        }
      } else {
        V.richText(bubble, m.content, function (url) { V.call('openLink', url); });
      }
      col.appendChild(bubble);
      row.appendChild(col);
      box.appendChild(row);
    });
    V.show(V.$('empty'), !(conv.body || []).length);
    box.scrollTop = box.scrollHeight;
  }

  V.on('JyDialogObj_setRecentlyChatList', function (text) {
    convs = V.msg(text);
    var shown = convs.filter(function (c) { return c.isShow === '1' || c.isShow === 'true' || c.isShow === true; })[0];
    renderList();
    if (shown || convs[0]) open(shown || convs[0]);
  });
  V.on('JyDialogObj_setCurrentUser', function (text) { me = V.msg(text)[0] || me; });
  V.on('JyObject_setHistoryMessage', show);
  V.on('JyDialogObj_updateItemInfo', function () { count(); });

  V.start('JSCallAsChatHistoryFunction', function () {
    V.$('filter').onsubmit = function (ev) { ev.preventDefault(); count(); };
    V.$('first').onclick = function () { load(1); };
    V.$('prev').onclick = function () { load(Math.max(1, page - 1)); };
    V.$('next').onclick = function () { load(Math.min(pages, page + 1)); };
    V.$('last').onclick = function () { load(pages); };
    V.$('btnMin').onclick = function () { V.call('minimize'); };
    V.$('btnMax').onclick = function () { V.call('maximum'); };
    V.$('btnExit').onclick = function () { V.call('exit'); };
    V.call('loadComplete');
  });
})();
