// Main panel: own card, recent list with unread counts and OA categories,
// search and the organisation tree.
(function () {
  'use strict';
  var V = window.Vantro;
  var CATEGORIES = ['im', 'norviktype1', 'norviktype2', 'norviktype3', 'norviktype4'];
  var me = { itemid: '' };
  var items = {};            // key "category|itemid" -> item
  var unread = {};           // category -> count
  var filter = 'all';
  var loggedIn = false;
  var dataAsked = false;

  // ---- own card and presence
  function showMe(card) {
    me = card || me;
    V.clear(V.$('myAvatar'));
    V.$('myAvatar').appendChild(V.avatar(me.photo, me.name));
    V.$('myName').textContent = V.text(me.name);
    V.$('mySign').textContent = V.text(me.sign);
    if (me.online) V.$('myStatus').value = me.online;
  }
  V.on('JyObject_setCurrentUserInfo', function (text) {
    var card = V.msg(text)[0];
    if (!card) return;
    showMe(card);
    if (!loggedIn) {
      loggedIn = true;
      askData();
    }
  });
  V.on('JyObject_setCurrentUserOnlieInfo', function (text) {
    var o = V.msg(text)[0];
    if (o && o.online) V.$('myStatus').value = o.online;
  });
  V.on('JyObject_setSelfPhoto', function (text) {
    var o = V.msg(text)[0];
    if (o) { me.photo = o.photo; showMe(me); }
  });
  V.on('JyObject_setOutLineMessage', function (text) {
    var o = V.msg(text)[0] || {};
    // "1" the link is up; anything else means it is being re-made.
    V.show(V.$('linkNotice'), V.text(o.msgType) !== '1');
  });
  V.on('relogin', function () {
    loggedIn = false;
    dataAsked = false;
    shownAsked = false;
    items = {};
    unread = {};
    render();
    V.clear(V.$('orgTree'));
  });

  // The data of one login; the panel shows once the recent list is in.
  function askData() {
    if (dataAsked) return;
    dataAsked = true;
    V.call('getHistoryMessage', 'ALL');
    V.call('getUnReadCount');
    startTree();
    // Shown even when the list never reports back.
    setTimeout(dataComplete, 3000);
  }
  var shownAsked = false;
  function dataComplete() {
    if (shownAsked || !loggedIn) return;
    shownAsked = true;
    V.call('loadDataComplete');
  }
  V.on('JyObject_loadDataComplate', dataComplete);

  // ---- recent list
  function keyOf(it) { return categoryOf(it) + '|' + V.text(it.itemid); }
  function categoryOf(it) { return V.text(it.fromtype) || 'im'; }
  function addItems(text, replaceCategory) {
    var m = V.msg(text)[0];
    if (!m) return;
    if (replaceCategory && m.type && m.type !== 'ALL') {
      Object.keys(items).forEach(function (k) { if (categoryOf(items[k]) === m.type) delete items[k]; });
    }
    (Array.isArray(m.dataList) ? m.dataList : []).forEach(function (it) {
      if (it && it.itemid !== undefined) items[keyOf(it)] = it;
    });
    render();
  }
  V.on('JyObject_setHistoryMessage', function (text) { addItems(text, true); });
  V.on('JyObject_setNewMessage', function (text) {
    addItems(text, false);
    V.call('getUnReadCount');
  });
  V.on('JyObject_setUnReadCount', function (text) {
    V.msg(text).forEach(function (c) { unread[c.type] = Number(c.unreadCount) || 0; });
    var total = 0;
    CATEGORIES.forEach(function (c) { total += unread[c] || 0; });
    V.$('badgeAll').textContent = total ? String(total) : '';
    V.call('sendCountToC', 'im', String(unread.im || 0));
    V.call(unread.im ? 'hasImMessage' : 'noImMessage');
    V.call(total - (unread.im || 0) > 0 ? 'hasOaMessage' : 'noOaMessage');
    renderCategories();
  });
  V.on('JyObject_setIgnoreMessage', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    var it = items[(V.text(o.ignrotype) || 'im') + '|' + V.text(o.ignroID)];
    if (it) markRead(it);
    render();
    V.call('getUnReadCount');
  });
  V.on('JyObject_setIgnoreAll', function (text) {
    var o = V.msg(text)[0] || {};
    Object.keys(items).forEach(function (k) {
      if (!o.ignoretype || o.ignoretype === 'ALL' || categoryOf(items[k]) === o.ignoretype) {
        markRead(items[k]);
      }
    });
    render();
    V.call('getUnReadCount');
  });
  function pinResult(pinned) {
    return function (text) {
      var o = V.msg(text)[0];
      if (!o) return;
      Object.keys(items).forEach(function (k) {
        if (V.text(items[k].itemid) === V.text(o.itemid)) items[k].state = pinned ? 'pinned' : '';
      });
      render();
    };
  }
  V.on('JyObject_setTopMsg', pinResult(true));
  V.on('JyObject_setUnTopMsg', pinResult(false));
  V.on('JyObject_removeMsgForMain', function (text) {
    V.msg(text).forEach(function (o) { delete items[V.text(o.fromtype) + '|' + V.text(o.itemid)]; });
    render();
  });
  V.on('JyObject_setExpiredOaMessage', function (text) {
    var o = V.msg(text)[0] || {};
    (o.dataList || []).forEach(function (e) { delete items[V.text(e.type) + '|' + V.text(e.itemid)]; });
    render();
  });
  V.on('JyObject_updateItemInfo', function () { V.call('getHistoryMessage', 'ALL'); });
  V.on('JyObject_setGroupStatus', function () {});

  // A chat counts its unread messages; an OA item is "0" unread, "1" read.
  function markRead(it) { it.unreadmsg = categoryOf(it) === 'im' ? '0' : '1'; }
  function isUnread(it) {
    return categoryOf(it) === 'im' ? Number(it.unreadmsg) > 0 : V.text(it.unreadmsg) === '0';
  }
  function openItem(it) {
    var cat = categoryOf(it);
    if (cat === 'im') {
      V.call('openNewChatWnd', V.text(it.itemid));
      it.unreadmsg = '0';
      render();
    } else if (V.text(it.messagetype) === '745819' || cat === 'norviktype4') {
      V.call('openMailForMain', V.text(it.itemid));
    } else {
      V.call('openNorvikMsg', V.text(it.itemid), V.text(it.messageLink));
    }
  }
  function action(label, fn) {
    var b = V.el('button', 'flat small', V.t(label));
    b.onclick = function (ev) { ev.stopPropagation(); fn(); };
    return b;
  }
  // A file, picture or voice message has no text of its own.
  function preview(it) {
    var kinds = { filetrans: '[' + V.t('file') + ']', image: '[' + V.t('picture') + ']', microtalk: V.t('voice_clip') };
    return V.text(it.body) || kinds[V.text(it.messagetype)] || '';
  }
  function render() {
    var list = V.$('recentList');
    V.clear(list);
    var all = Object.keys(items).map(function (k) { return items[k]; }).filter(function (it) {
      return filter === 'all' || categoryOf(it) === filter;
    });
    all.sort(function (a, b) {
      var pa = a.state ? 1 : 0, pb = b.state ? 1 : 0;
      if (pa !== pb) return pb - pa;
      var ta = Number(a.timestamp) || 0, tb = Number(b.timestamp) || 0;
      if (ta !== tb) return tb - ta;
      return V.text(b.datetime) < V.text(a.datetime) ? -1 : 1;
    });
    all.forEach(function (it) {
      var cat = categoryOf(it);
      var li = V.el('li', it.state ? 'pinned' : '');
      li.setAttribute('data-id', V.text(it.itemid));
      li.appendChild(V.avatar(it.photo, it.name));
      var mid = V.el('div', 'grow');
      var top = V.el('div', 'row');
      top.appendChild(V.el('span', 'name ellipsis grow', it.name || it.fromname || it.itemid));
      top.appendChild(V.el('span', 'time', V.text(it.datetime).slice(5, 16)));
      mid.appendChild(top);
      var bottom = V.el('div', 'row');
      var body = cat === 'im' && it.fromname && V.text(it.itemid).indexOf('group') > 0 ?
        it.fromname + ': ' + preview(it) : preview(it);
      bottom.appendChild(V.el('span', 'line2 ellipsis grow', body));
      if (isUnread(it)) bottom.appendChild(V.el('span', 'badge', cat === 'im' ? it.unreadmsg : '1'));
      var acts = V.el('span', 'actions');
      acts.appendChild(action(it.state ? 'unpin' : 'pin', function () {
        V.call(it.state ? 'setUnTopMessage' : 'setTopMessage', cat, V.text(it.itemid));
        it.state = it.state ? '' : 'pinned';
        render();
      }));
      if (isUnread(it)) acts.appendChild(action('ignore', function () {
        V.call('ignore', cat, V.text(it.itemid));
      }));
      acts.appendChild(action('remove', function () {
        V.call('removeMessage', cat, V.text(it.itemid));
        delete items[keyOf(it)];
        render();
      }));
      bottom.appendChild(acts);
      mid.appendChild(bottom);
      li.appendChild(mid);
      li.ondblclick = function () { openItem(it); };
      list.appendChild(li);
    });
    V.show(V.$('recentEmpty'), all.length === 0);
    renderCategories();
  }
  function renderCategories() {
    var box = V.$('categories');
    V.clear(box);
    ['all'].concat(CATEGORIES).forEach(function (c) {
      var b = V.el('button', filter === c ? 'active' : '', V.t(c) + ' ');
      var n = c === 'all' ? 0 : unread[c] || 0;
      if (n) b.appendChild(V.el('span', 'badge', n));
      b.onclick = function () { filter = c; render(); };
      box.appendChild(b);
    });
  }

  // ---- search
  var searchTimer = null;
  V.$('search').addEventListener('input', function () {
    clearTimeout(searchTimer);
    var text = V.$('search').value.trim();
    if (!text) { showPane(currentPane); return; }
    searchTimer = setTimeout(function () {
      V.call('getMemberInfoWithLike', text);
      V.call('getoaMessageWithLike', text);
    }, 250);
  });
  var results = { people: [], norvik: [] };
  V.on('JyObject_setSearchResult', function (text) {
    var m = V.msg(text)[0];
    if (!m || V.text(m.searchtext) !== V.$('search').value.trim()) return;
    results[m.type === 'norvik' ? 'norvik' : 'people'] = m.dataList || [];
    var list = V.$('searchList');
    V.clear(list);
    results.people.concat(results.norvik).forEach(function (r) {
      var li = V.el('li');
      li.appendChild(V.avatar(r.photo, r.name));
      var mid = V.el('div', 'grow');
      mid.appendChild(V.el('div', 'name ellipsis', r.name));
      mid.appendChild(V.el('div', 'line2 ellipsis', r.accountName || r.datetime));
      li.appendChild(mid);
      if (r.online !== undefined) li.appendChild(V.el('span', 'dot ' + V.statusWord(r.online)));
      li.ondblclick = function () {
        if (r.online !== undefined) V.call('openNewChatWnd', V.text(r.id));
        else V.call('openNorvikMsg', V.text(r.id), V.text(r.messageLink));
      };
      list.appendChild(li);
    });
    if (!list.firstChild) list.appendChild(V.el('li', 'muted', V.t('no_result')));
    V.show(V.$('paneSearch'), true);
    V.show(V.$('paneRecent'), false);
    V.show(V.$('paneOrg'), false);
  });

  // ---- organisation tree
  var nodes = {};   // path -> { li, ul, entry, open, loaded }
  function tree(op, a, b) { return V.call('oatree', op, V.text(a), V.text(b)); }
  function startTree() {
    tree('getoastype');
    tree('getallaccount');
  }
  function memberLi(e) {
    var li = V.el('li');
    var row = V.el('div', 'node');
    row.appendChild(V.el('span', 'twisty', ''));
    row.appendChild(V.el('span', 'dot ' + V.statusWord(e.online)));
    row.appendChild(V.el('span', 'ellipsis grow', e.name));
    row.setAttribute('data-jid', V.text(e.id));
    row.ondblclick = function () { tree('doubleclick', e.id); };
    row.onclick = function () {
      var r = row.getBoundingClientRect();
      V.call('showItemInfo', V.text(e.id), Math.round(r.top + window.screenY));
    };
    li.appendChild(row);
    return li;
  }
  function nodeLi(e) {
    var li = V.el('li');
    var row = V.el('div', 'node');
    var tw = V.el('span', 'twisty', '▸');
    row.appendChild(tw);
    row.appendChild(V.el('span', 'ellipsis grow', e.name));
    var count = V.el('span', 'count', countText(e));
    row.appendChild(count);
    var ul = V.el('ul', 'hidden');
    li.appendChild(row);
    li.appendChild(ul);
    var n = { li: li, ul: ul, entry: e, open: false, twisty: tw, count: count };
    nodes[V.text(e.path)] = n;
    row.onclick = function () { toggle(n); };
    return li;
  }
  function countText(e) {
    return Number(e.membercount) ? '(' + (Number(e.onlinesize) || 0) + '/' + e.membercount + ')' : '';
  }
  function ask(n) {
    if (n.entry.type === 'account') tree('getfirstdept', n.entry.path);
    else tree('getdept', n.entry.path, n.entry.id);
  }
  function toggle(n) {
    n.open = !n.open;
    n.twisty.textContent = n.open ? '▾' : '▸';
    n.ul.classList.toggle('hidden', !n.open);
    if (n.open) ask(n);
  }
  function fill(ul, value) {
    V.clear(ul);
    (value || []).forEach(function (e) {
      ul.appendChild(e.type === 'people' ? memberLi(e) : nodeLi(e));
    });
  }
  V.on('setAllAccounts', function (text) {
    var o = V.json(text);
    if (!o) return;
    V.show(V.$('orgWait'), false);
    nodes = {};
    fill(V.$('orgTree'), o.value);
    var units = (o.value || []).filter(function (e) { return e.type !== 'people'; });
    if (units.length === 1) toggle(nodes[V.text(units[0].path)]);
  });
  function childList(text) {
    var o = V.json(text);
    if (!o) return;
    var n = nodes[V.text(o.path)];
    if (o.item === 'wait') { V.show(V.$('orgWait'), true); return; }
    V.show(V.$('orgWait'), false);
    if (n) fill(n.ul, o.value);
  }
  V.on('setOrgChildListByJson', childList);
  V.on('setdeptByJson', childList);
  function reaskOpen() {
    Object.keys(nodes).forEach(function (p) { if (nodes[p].open) ask(nodes[p]); });
  }
  V.on('unit', function () { tree('getallaccount'); });
  V.on('dept', reaskOpen);
  V.on('people', reaskOpen);
  V.on('orgtype', function () { tree('getoastype'); });
  function showCount(path, online, count) {
    var n = nodes[V.text(path)];
    if (!n) return;
    n.entry.onlinesize = online;
    if (count !== undefined) n.entry.membercount = count;
    n.count.textContent = countText(n.entry);
  }
  // Either new online counts {"value": [...]} or one member's presence with
  // the counts of the units and departments above it {"id", "status", "oa"}.
  V.on('online', function (text) {
    var o = V.json(text);
    if (!o) return;
    (o.value || []).forEach(function (e) { showCount(e.path, e.onlinesize, e.count); });
    (o.oa || []).forEach(function (e) { showCount(e.oapath, e.size, e.count); });
    if (o.id !== undefined) {
      var rows = document.querySelectorAll('.node[data-jid]');
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].getAttribute('data-jid') === V.text(o.id))
          rows[i].querySelector('.dot').className = 'dot ' + V.statusWord(o.status);
      }
    }
  });

  // ---- panes and buttons
  var currentPane = 'recent';
  function showPane(which) {
    currentPane = which;
    V.show(V.$('paneSearch'), false);
    V.show(V.$('paneRecent'), which === 'recent');
    V.show(V.$('paneOrg'), which === 'org');
    V.$('tabRecent').classList.toggle('active', which === 'recent');
    V.$('tabOrg').classList.toggle('active', which === 'org');
  }

  V.start('JSCallAsFunction', function () {
    V.$('tabRecent').onclick = function () { V.$('search').value = ''; showPane('recent'); };
    V.$('tabOrg').onclick = function () { V.$('search').value = ''; showPane('org'); };
    V.$('myStatus').onchange = function () { V.call('setonline', V.$('myStatus').value); };
    V.$('btnSettings').onclick = function () { V.call('showSettingWnd'); };
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    V.$('btnExit').onclick = function () { V.call('exit'); };
    V.$('btnAbout').onclick = function () { V.call('showAbout'); };
    V.$('btnIgnoreAll').onclick = function () {
      V.call('ignoreAll', filter === 'all' ? 'ALL' : filter);
    };
    document.addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
    renderCategories();
    V.call('loadComplete');
  });
})();
