// Tray message list: the conversations and OA messages of one category,
// shown beside the round panel while the pointer rests on its mark.
(function () {
  'use strict';
  var V = window.Vantro;
  var CATEGORIES = ['im', 'norviktype1', 'norviktype2', 'norviktype3', 'norviktype4'];
  var MAIL = '745819';
  var items = {};        // "category|itemid" -> item
  var shown = 'im';
  var inside = false;    // the pointer is on the list
  var groupsOn = true;   // the server's "mod_group" is not "no"
  var me = '';
  var list;

  function categoryOf(it) { return V.text(it.fromtype) || 'im'; }
  function keyOf(it) { return categoryOf(it) + '|' + V.text(it.itemid); }
  // The client says which conversations are a group's ("isgroup").
  function isGroup(it) { return V.text(it.isgroup) === '1'; }
  // A chat counts its unread messages; an OA item is "0" unread, "1" read.
  function unreadOf(it) {
    if (categoryOf(it) === 'im') return Number(it.unreadmsg) || 0;
    return V.text(it.unreadmsg) === '0' ? 1 : 0;
  }
  function markRead(it) { it.unreadmsg = categoryOf(it) === 'im' ? '0' : '1'; }
  function visible(it) { return categoryOf(it) === shown && (groupsOn || !isGroup(it)); }

  function render() {
    var rows = Object.keys(items).map(function (k) { return items[k]; }).filter(visible);
    var total = 0;
    rows.forEach(function (it) { total += unreadOf(it); });
    V.$('title').textContent = V.t(shown);
    V.$('count').textContent = total ? String(total) : '';
    V.$('btnIgnoreAll').disabled = total === 0;
    var buttons = V.$('types').querySelectorAll('button');
    for (var i = 0; i < buttons.length; i++) buttons[i].classList.toggle('active', buttons[i].getAttribute('data-type') === shown);
    list.set(rows);
  }
  // Pinned first, then the newest.
  function order(a, b) {
    if (!!a.state !== !!b.state) return a.state ? -1 : 1;
    var ta = Number(a.timestamp) || 0, tb = Number(b.timestamp) || 0;
    if (ta !== tb) return tb - ta;
    return V.text(b.datetime).localeCompare(V.text(a.datetime));
  }

  // Each kind opens its own way: a chat its window, a mail its reader, any
  // other OA message (a notice too) through the main panel.
  function open(it) {
    var id = V.text(it.itemid);
    if (categoryOf(it) === 'im') V.call('openNewChatWnd', id);
    else if (V.text(it.messagetype) === MAIL) V.call('openMailForMain', id);
    else V.call('openNorvikMsg', id, V.text(it.messageLink));
    markRead(it);
    render();
  }
  function ignore(it) {
    V.call('ignore', categoryOf(it), V.text(it.itemid));
    markRead(it);
    render();
  }
  // The client tells the main panel; this list changes by itself.
  function pin(it) {
    V.call(it.state ? 'setUnTopMessage' : 'setTopMessage', categoryOf(it), V.text(it.itemid));
    it.state = it.state ? '' : 'pinned';
    render();
  }

  function draw(it, li) {
    var cat = categoryOf(it);
    li.classList.toggle('pinned', !!it.state);
    li.appendChild(V.avatar(it.photo, it.name || it.fromname));
    // A person's conversation shows the person's presence.
    if (cat === 'im' && !isGroup(it)) {
      li.setAttribute('data-jid', V.text(it.itemid));
      li.appendChild(V.el('span', 'dot ' + V.statusWord(it.online)));
    }
    var mid = V.el('div', 'grow');
    var top = V.el('div', 'row');
    top.appendChild(V.el('span', 'name ellipsis grow', V.text(it.name) || V.text(it.fromname) || V.text(it.itemid)));
    top.appendChild(V.el('span', 'time', V.text(it.datetime).slice(11, 16) || V.text(it.datetime)));
    mid.appendChild(top);
    // As the panel shows it: a file, picture or voice message by its kind, a
    // recalled one by who recalled it.
    var type = V.text(it.messagetype);
    var kinds = { filetrans: '[' + V.t('file') + ']', image: '[' + V.t('picture') + ']', microtalk: V.t('voice_clip') };
    var body = V.text(it.body) || (cat === 'im' && kinds[type]) || '';
    if (type === 'cancel_chat_re') body = V.t('recalled_by_me');
    else if (type === 'cancel_chat') body = V.text(it.fromname) + V.t('recalled_by');
    else if (cat === 'im' && isGroup(it) && it.fromname) body = it.fromname + ': ' + body;
    mid.appendChild(V.el('div', 'line2 ellipsis', body));
    li.appendChild(mid);
    var n = unreadOf(it);
    if (n) li.appendChild(V.el('span', 'badge', cat === 'im' ? String(n) : '•'));
    var acts = V.el('span', 'actions');
    var p = V.el('button', 'flat small', it.state ? '⇩' : '⇧');
    p.title = V.t(it.state ? 'unpin' : 'pin');
    p.setAttribute('data-action', 'pin');
    p.onclick = function (ev) { ev.stopPropagation(); pin(it); };
    acts.appendChild(p);
    if (n) {
      var r = V.el('button', 'flat small', '✓');
      r.title = V.t('ignore');
      r.setAttribute('data-action', 'ignore');
      r.onclick = function (ev) { ev.stopPropagation(); ignore(it); };
      acts.appendChild(r);
    }
    li.appendChild(acts);
    li.addEventListener('click', function () { open(it); });
  }

  // ---- what the client sends
  function addItems(text, replace) {
    var m = V.msg(text)[0];
    if (!m) return;
    // "ALL" holds every category's unread items, "im" every conversation.
    if (replace && m.type) {
      Object.keys(items).forEach(function (k) {
        if (m.type === 'ALL' || categoryOf(items[k]) === m.type) delete items[k];
      });
    }
    (Array.isArray(m.dataList) ? m.dataList : []).forEach(function (it) {
      if (it && it.itemid !== undefined) items[keyOf(it)] = it;
    });
    render();
  }
  V.on('JyObject_setHistoryMessage', function (text) { addItems(text, true); });
  V.on('JyObject_setNewMessage', function (text) { addItems(text, false); });
  // Items the store changed (read, recalled, renamed).
  V.on('JyObject_updateRecentItems', function (text) { addItems(text, false); });
  // The round panel asks for a category: the list shows 200 ms later,
  // unless the pointer is on it already (then it only changes).
  V.on('JyObject_setShowMsgType', function (text) {
    var m = V.msg(text)[0] || {};
    if (CATEGORIES.indexOf(V.text(m.type)) >= 0) shown = m.type;
    render();
    if (!inside) V.call('showMsgListWnd');
  });
  V.on('JyObject_setIgnoreMessage', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    var it = items[(V.text(o.ignrotype) || 'im') + '|' + V.text(o.ignroID)];
    if (it && categoryOf(it) === 'im') it.unreadmsg = V.text(o.unreadCount) || '0';
    else if (it) markRead(it);
    render();
  });
  V.on('JyObject_setIgnoreAll', function (text) {
    var o = V.msg(text)[0] || {};
    Object.keys(items).forEach(function (k) {
      if (!o.ignoretype || o.ignoretype === 'ALL' || categoryOf(items[k]) === o.ignoretype) markRead(items[k]);
    });
    render();
  });
  V.on('JyObject_setRemoveMessage', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    delete items[(V.text(o.ignrotype) || 'im') + '|' + V.text(o.ignroID)];
    render();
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
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0] || {};
    groupsOn = V.text(o.msgType) !== 'no';
    render();
  });
  V.on('JyObject_setCurrentUserInfo', function (text) {
    var card = V.msg(text)[0];
    if (card) me = V.text(card.itemid);
  });
  // The user's own conversation shows the user's own presence.
  V.on('JyObject_setCurrentUserOnlieInfo', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    var it = items['im|' + (V.text(o.itemid) || me)];
    if (it) it.online = o.online;
  });
  // A person's presence changed.
  V.on('JyObject_setMemberOnline', function (text) {
    V.msg(text).forEach(function (o) {
      var it = items['im|' + V.text(o.itemid)];
      if (it) it.online = o.online;
    });
    render();
  });
  V.on('relogin', function () {
    items = {};
    me = '';
    shown = 'im';
    render();
  });

  V.start('JSCallAsFunction', function () {
    list = V.list(V.$('items'), { key: keyOf, draw: draw, sort: order, empty: 'no_msg' });
    CATEGORIES.forEach(function (c) {
      var b = V.el('button', '', V.t(c));
      b.setAttribute('data-type', c);
      b.onclick = function () {
        shown = c;
        // Every conversation, read ones too, comes fresh for the chats.
        if (c === 'im') V.call('getHistoryMessage', 'im');
        render();
      };
      V.$('types').appendChild(b);
    });
    V.$('btnIgnoreAll').onclick = function () { V.call('ignoreAll', shown); };
    V.$('btnClose').onclick = function () { V.call('exitWnd'); };
    var box = V.$('box');
    box.addEventListener('mouseenter', function () { inside = true; });
    // Leaving the list hides it 200 ms later unless the pointer comes back.
    box.addEventListener('mouseleave', function () {
      inside = false;
      V.call('hiddenMsgListWnd');
    });
    render();
  });
})();
