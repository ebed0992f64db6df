// Main panel: own card, recent list with unread counts and OA categories,
// search, the organisation tree, the groups and the friends tabs.
(function () {
  'use strict';
  var V = window.Vantro;
  var CATEGORIES = ['im', 'norviktype1', 'norviktype2', 'norviktype3', 'norviktype4'];
  var MAIL = '745819', NOTICE = '941745';
  var me = { itemid: '' };
  var items = {};            // key "category|itemid" -> item
  var unread = {};           // category -> count
  var filter = 'all';
  var loggedIn = false;
  var dataAsked = false;
  var groupsOn = true;       // the server's "mod_group" is not "no"

  // A photo of someone the client knows: a file it cannot show is reported
  // once, and the client fetches it again.
  var photoReported = {};
  function avatar(path, name, id) {
    var box = V.avatar(path, name);
    var img = box.querySelector('img');
    id = V.text(id);
    if (img && id) {
      img.addEventListener('error', function () {
        if (photoReported[id]) return;
        photoReported[id] = true;
        V.call('loadPhotoError', id, '');
      });
    }
    return box;
  }
  // The person card beside the row the user clicked.
  function showCard(jid, row) {
    var r = row.getBoundingClientRect();
    V.call('showItemInfo', V.text(jid), Math.round(r.top + window.screenY));
  }
  // A chat opened from the panel: a card shown by the first click of a
  // double click goes first (the chat window may open under it).
  function openChat(jid) {
    V.call('hideItemInfo');
    V.call('openNewChatWnd', V.text(jid));
  }
  // While the session is down nobody's presence is known, the user's own
  // included: every dot says nothing (its last word kept for the return)
  // and the own status reads offline.
  var linkDown = false;
  function dotClass(d, status) {
    var word = 'dot ' + V.statusWord(status);
    if (linkDown) { d.setAttribute('data-status', word); d.className = 'dot unknown'; }
    else d.className = word;
  }
  function dot(status) { var d = V.el('span', 'dot'); dotClass(d, status); return d; }
  function showLinkDown(down) {
    if (down === linkDown) return;
    linkDown = down;
    [].forEach.call(document.querySelectorAll('.dot'), function (d) {
      if (down) { d.setAttribute('data-status', d.className); d.className = 'dot unknown'; }
      else if (d.hasAttribute('data-status')) { d.className = d.getAttribute('data-status'); d.removeAttribute('data-status'); }
    });
    V.$('myStatus').disabled = down;
    V.$('myStatus').value = down ? '0' : V.text(me.online) || '1';
    Object.keys(nodes).forEach(function (p) {
      if (nodes[p].count) nodes[p].count.textContent = countText(nodes[p].entry);
    });
    renderFriendCounts();
  }
  function personRow(el, jid) {
    el.setAttribute('data-jid', V.text(jid));
    el.addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
  }
  // The entries every person's menu has.
  function personMenu(jid, row) {
    jid = V.text(jid);
    var entries = [
      { label: 'send_msg', id: 'chat', action: function () { openChat(jid); } },
      { label: 'card', id: 'card', action: function () { showCard(jid, row); } },
      { label: 'history', id: 'history', action: function () { V.call('showHistoryWnd', jid, 0); } },
    ];
    if (jid && jid !== V.text(me.itemid)) {
      var isFriend = V.call('friends', 'isfriends', jid) === 'true';
      entries.push(null, isFriend ?
        { label: 'remove_friend', id: 'unfriend', action: function () { removeFriend(jid); } } :
        { label: 'add_friend', id: 'friend', action: function () { addFriend(jid); } });
    }
    return entries;
  }

  // ---- own card and presence
  function showMe(card) {
    me = card || me;
    V.clear(V.$('myAvatar'));
    V.$('myAvatar').appendChild(avatar(me.photo, me.name, me.itemid));
    V.$('myName').textContent = V.text(me.name);
    V.$('mySign').textContent = V.text(me.sign);
    if (me.online && !linkDown) V.$('myStatus').value = me.online;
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
  V.on('JyObject_setMsgSaveTime', function (text) {
    var card = V.msg(text)[0];
    if (card) me.msgsavetime = card.msgsavetime;
  });
  V.on('JyObject_setCurrentUserOnlieInfo', function (text) {
    var o = V.msg(text)[0];
    if (!o || !o.online) return;
    me.online = o.online;
    if (!linkDown) V.$('myStatus').value = o.online;
  });
  V.on('JyObject_setSelfPhoto', function (text) {
    var o = V.msg(text)[0];
    if (o) { me.photo = o.photo; showMe(me); }
  });
  V.on('JyObject_setOutLineMessage', function (text) {
    var o = V.msg(text)[0] || {};
    // "1": the link is lost and being made again; anything else: it is up.
    V.show(V.$('linkNotice'), V.text(o.msgType) === '1');
    showLinkDown(V.text(o.msgType) === '1');
  });
  // The store's word: what cannot be stored and what to do; "" when all is well.
  V.on('JyObject_setStoreWord', function (text) {
    var word = V.text((V.msg(text)[0] || {}).word);
    V.$('storeWord').textContent = word;
    V.show(V.$('storeWord'), word !== '');
  });
  V.on('relogin', function () {
    V.show(V.$('linkNotice'), false);
    showLinkDown(false);
    loggedIn = false;
    dataAsked = false;
    shownAsked = false;
    items = {};
    unread = {};
    renewing = {};
    photoReported = {};
    render();
    V.clear(V.$('orgTree'));
    groupList.set([]);
    V.clear(V.$('friendList'));
    // The last user's search goes too: an empty box on the panel's own pane.
    clearTimeout(searchTimer);
    V.$('search').value = '';
    results = { people: [], group: [], norvik: [] };
    V.clear(V.$('searchList'));
    showPane(currentPane);
  });

  // The data of one login; the panel shows once the recent list is in.
  function askData() {
    if (dataAsked) return;
    dataAsked = true;
    // "ALL" holds what is unread; every conversation and OA message kept
    // comes with its category, so that "All" shows each of them whether it
    // is read or not, from the login on.
    V.call('getHistoryMessage', 'ALL');
    CATEGORIES.forEach(askCategory);
    V.call('getUnReadCount');
    V.show(V.$('btnNewNotice'), V.call('getNoticeMod') === 'true');
    setGroupsOn(V.text(V.call('getGroupStatus')) !== 'no');
    startTree();
    V.call('friends', 'getallfriends');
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
  // The client says which conversations are a group's ("isgroup").
  function isGroup(it) { return V.text(it.isgroup) === '1'; }
  // A category the page asked for anew: its first page replaces what the
  // panel shows of it, the later pages (20 OA messages each) add to it.
  // Items the client sends while the answer is on its way may be newer than
  // the store read behind it: those stay (category -> their keys).
  var renewing = {};
  function askCategory(c) {
    renewing[c] = {};
    V.call('getHistoryMessage', c);
  }
  function addItems(text, replaceCategory) {
    var m = V.msg(text)[0];
    if (!m) return;
    if (replaceCategory && m.type && m.type !== 'ALL' && renewing[m.type]) {
      var fresh = renewing[m.type];
      delete renewing[m.type];
      Object.keys(items).forEach(function (k) {
        if (categoryOf(items[k]) === m.type && !fresh[k]) delete items[k];
      });
    }
    (Array.isArray(m.dataList) ? m.dataList : []).forEach(function (it) {
      if (!it || it.itemid === undefined) return;
      var k = keyOf(it);
      items[k] = it;
      if (!replaceCategory && renewing[categoryOf(it)]) renewing[categoryOf(it)][k] = true;
    });
    render();
  }
  V.on('JyObject_setHistoryMessage', function (text) { addItems(text, true); });
  // Items the client read again after the store changed them (read, recalled,
  // renamed): the lists keep their places.
  V.on('JyObject_updateRecentItems', function (text) { addItems(text, false); });
  V.on('JyObject_setNewMessage', function (text) {
    addItems(text, false);
    V.call('getUnReadCount');
  });
  // The counts are the client's: the tray's blink and tip follow the same
  // counts there.
  V.on('JyObject_setUnReadCount', function (text) {
    V.msg(text).forEach(function (c) { unread[c.type] = Number(c.unreadCount) || 0; });
    var total = 0;
    CATEGORIES.forEach(function (c) { total += unread[c] || 0; });
    V.$('badgeAll').textContent = total ? String(total) : '';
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
  // Stored messages of a conversation were removed (history window or
  // chat): its item shows the message now last, or none.
  V.on('JyObject_ResetImRecentlyPanel', function (text) {
    V.msg(text).forEach(function (o) {
      var it = items['im|' + V.text(o.itemid)];
      if (!it) return;
      ['fromname', 'body', 'datetime', 'messagetype'].forEach(function (k) { it[k] = V.text(o[k]); });
    });
    render();
  });
  V.on('JyObject_ClearImRecentlyPanel', function (text) {
    V.msg(text).forEach(function (o) {
      var it = items['im|' + V.text(o.itemid)];
      if (it) it.fromname = it.body = '';
    });
    render();
  });
  V.on('JyObject_setExpiredOaMessage', function (text) {
    var o = V.msg(text)[0] || {};
    (o.dataList || []).forEach(function (e) { delete items[V.text(e.type) + '|' + V.text(e.itemid)]; });
    render();
  });
  // An item changed: {"MSG":[{"item", "optionType": "exit" (the user left
  // the group), "delete" or "update", "itemName", ...}]}.
  V.on('JyObject_updateItemInfo', function (text) {
    V.msg(text).forEach(function (o) {
      var id = V.text(o.item);
      if (!id) return;
      if (o.optionType === 'exit' || o.optionType === 'delete') {
        groupList.remove(id);
        if (items['im|' + id]) {
          V.call('deleteMsgItem', id);
          delete items['im|' + id];
        }
      } else if (items['im|' + id] && o.itemName) {
        items['im|' + id].name = o.itemName;
      }
    });
    render();
  });

  // A chat counts its unread messages; an OA item is "0" unread, "1" read.
  function markRead(it) { it.unreadmsg = categoryOf(it) === 'im' ? '0' : '1'; }
  function isUnread(it) {
    return categoryOf(it) === 'im' ? Number(it.unreadmsg) > 0 : V.text(it.unreadmsg) === '0';
  }
  // Each kind opens its own way: a chat its window, a mail its reader, a
  // notice the notice window, any other OA message its link.
  function openOa(id, type, link) {
    if (type === MAIL) V.call('openMailForMain', id);
    else if (type === NOTICE) V.call('showNoticeInfo', id);
    else V.call('openNorvikMsg', id, link);
  }
  function openItem(it) {
    var cat = categoryOf(it);
    if (cat === 'im') {
      V.call('openNewChatWnd', V.text(it.itemid));
      it.unreadmsg = '0';
      render();
      return;
    }
    var type = V.text(it.messagetype);
    openOa(V.text(it.itemid), type, V.text(it.messageLink));
    // The client marks a notice read without telling the page.
    if (type === NOTICE && isUnread(it)) {
      markRead(it);
      render();
      V.call('getUnReadCount');
    }
  }
  function pin(it) {
    V.call(it.state ? 'setUnTopMessage' : 'setTopMessage', categoryOf(it), V.text(it.itemid));
    it.state = it.state ? '' : 'pinned';
    render();
  }
  function remove(it) {
    V.call('removeMessage', categoryOf(it), V.text(it.itemid));
    delete items[keyOf(it)];
    render();
  }
  function removeAll(cat) {
    V.confirm(V.t('remove_all_ask'), function () {
      V.call('removeAll', cat === 'all' ? 'ALL' : cat);
      Object.keys(items).forEach(function (k) {
        var it = items[k];
        if (cat !== 'all' && categoryOf(it) !== cat) return;
        // Chats are only marked read, pinned OA messages stay.
        if (categoryOf(it) === 'im' || it.state) markRead(it);
        else delete items[k];
      });
      render();
      V.call('getUnReadCount');
    });
  }
  function itemMenu(it, li) {
    var cat = categoryOf(it);
    var id = V.text(it.itemid);
    var entries = [
      { label: 'open', id: 'open', action: function () { openItem(it); } },
      { label: it.state ? 'unpin' : 'pin', id: 'pin', action: function () { pin(it); } },
      { label: 'ignore', id: 'ignore', disabled: !isUnread(it), action: function () { V.call('ignore', cat, id); } },
    ];
    if (cat === 'im') {
      entries.push({ label: 'history', id: 'history', action: function () { V.call('showHistoryWnd', id, 0); } });
      if (!isGroup(it)) entries.push({ label: 'card', id: 'card', action: function () { showCard(id, li); } });
    }
    entries.push(null, { label: 'remove', id: 'remove', action: function () { remove(it); } },
                 { label: 'remove_all', id: 'removeAll', action: function () { removeAll(filter); } });
    return entries;
  }
  function action(label, fn) {
    var b = V.el('button', 'flat small', V.t(label));
    b.onclick = function (ev) { ev.stopPropagation(); fn(); };
    return b;
  }
  // A file, picture or voice message has no text of its own; a recalled
  // one says who recalled it.
  function preview(it) {
    var type = V.text(it.messagetype);
    if (type === 'cancel_chat_re') return V.t('recalled_by_me');
    if (type === 'cancel_chat') return V.text(it.fromname) + V.t('recalled_by');
    var kinds = { filetrans: '[' + V.t('file') + ']', image: '[' + V.t('picture') + ']', microtalk: V.t('voice_clip') };
    return V.text(it.body) || kinds[type] || '';
  }
  function isRecall(it) { return /^cancel_chat/.test(V.text(it.messagetype)); }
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
      li.setAttribute('data-type', V.text(it.messagetype));
      li.appendChild(avatar(it.photo, it.name, cat === 'im' ? it.itemid : ''));
      // A person's conversation shows the person's presence.
      if (cat === 'im' && !isGroup(it)) {
        li.setAttribute('data-jid', V.text(it.itemid));
        li.appendChild(dot(it.online));
      }
      var mid = V.el('div', 'grow');
      var top = V.el('div', 'row');
      top.appendChild(V.el('span', 'name ellipsis grow', it.name || it.fromname || it.itemid));
      top.appendChild(V.el('span', 'time', V.text(it.datetime).slice(5, 16)));
      mid.appendChild(top);
      var bottom = V.el('div', 'row');
      var body = cat === 'im' && it.fromname && isGroup(it) && !isRecall(it) ?
        it.fromname + ': ' + preview(it) : preview(it);
      bottom.appendChild(V.el('span', 'line2 ellipsis grow', body));
      if (isUnread(it)) bottom.appendChild(V.el('span', 'badge', cat === 'im' ? it.unreadmsg : '1'));
      var acts = V.el('span', 'actions');
      acts.appendChild(action(it.state ? 'unpin' : 'pin', function () { pin(it); }));
      if (isUnread(it)) acts.appendChild(action('ignore', function () {
        V.call('ignore', cat, V.text(it.itemid));
      }));
      acts.appendChild(action('remove', function () { remove(it); }));
      bottom.appendChild(acts);
      mid.appendChild(bottom);
      li.appendChild(mid);
      li.ondblclick = function () { openItem(it); };
      V.contextMenu(li, function () { return itemMenu(it, li); });
      list.appendChild(li);
    });
    V.show(V.$('recentEmpty'), all.length === 0);
    renderCategories();
  }
  // The buttons are made once and changed in place: counts come with every
  // message, and a button made anew between the press and the release of a
  // click would lose the click.
  var categoryButtons = {};
  function renderCategories() {
    var box = V.$('categories');
    ['all'].concat(CATEGORIES).forEach(function (c) {
      var b = categoryButtons[c];
      if (!b) {
        b = categoryButtons[c] = V.el('button');
        b.setAttribute('data-category', c);
        b.appendChild(document.createTextNode(''));
        b.appendChild(V.el('span', 'badge hidden'));
        b.onclick = function () {
          filter = c;
          // A category lists its read messages too.
          if (c !== 'all') askCategory(c);
          render();
        };
        V.contextMenu(b, function () {
          return [{ label: 'ignore_all', id: 'ignoreAll', action: function () { V.call('ignoreAll', c === 'all' ? 'ALL' : c); } },
                  { label: 'remove_all', id: 'removeAll', action: function () { removeAll(c); } }];
        });
        box.appendChild(b);
      }
      b.classList.toggle('active', filter === c);
      var label = V.t(c) + ' ';
      if (b.firstChild.nodeValue !== label) b.firstChild.nodeValue = label;
      var n = c === 'all' ? 0 : unread[c] || 0;
      var badge = b.lastChild;
      var count = n > 0 ? String(n) : '';
      if (badge.textContent !== count) badge.textContent = count;
      V.show(badge, n > 0);
    });
  }

  // ---- search: people, groups and OA messages
  var searchTimer = null;
  var results = { people: [], group: [], norvik: [] };
  V.$('search').addEventListener('input', function () {
    clearTimeout(searchTimer);
    var text = V.$('search').value.trim();
    if (!text) { showPane(currentPane); return; }
    searchTimer = setTimeout(function () {
      results = { people: [], group: [], norvik: [] };
      V.call('getMemberInfoWithLike', text);
      V.call('getoaMessageWithLike', text);
      if (groupsOn) V.call('group', 'selectLikeGroup', text);
    }, 250);
  });
  function resultLi(r, kind) {
    var li = V.el('li', 'result-' + kind);
    var id = V.text(r.id);
    li.setAttribute('data-id', id);
    li.appendChild(avatar(r.photo, r.name, kind === 'norvik' ? '' : id));
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'name ellipsis', r.name));
    mid.appendChild(V.el('div', 'line2 ellipsis', kind === 'norvik' ? r.datetime : r.accountName));
    li.appendChild(mid);
    if (kind === 'people') {
      li.appendChild(dot(r.online));
      personRow(li, id);
      li.onclick = function () { showCard(id, li); };
      V.contextMenu(li, function () { return personMenu(id, li); });
    }
    li.ondblclick = function () {
      if (kind === 'norvik') openOa(id, V.text(r.messagetype), V.text(r.messageLink));
      else openChat(id);
    };
    return li;
  }
  V.on('JyObject_setSearchResult', function (text) {
    var m = V.msg(text)[0];
    if (!m || V.text(m.searchtext) !== V.$('search').value.trim()) return;
    var kind = m.type === 'norvik' || m.type === 'group' ? m.type : 'people';
    results[kind] = Array.isArray(m.dataList) ? m.dataList : [];
    // The kinds answer one by one: a row already listed stays the same
    // element where it stands, so the row under the pointer (its card, a
    // click on it) is not taken away by the next kind's answer.
    var list = V.$('searchList');
    var kept = {};
    [].slice.call(list.children).forEach(function (li) {
      if (li.vantroKey) kept[li.vantroKey] = li;
    });
    var rows = [];
    ['people', 'group', 'norvik'].forEach(function (k) {
      results[k].forEach(function (r) {
        var key = k + '|' + JSON.stringify(r);
        var li = kept[key];
        if (li) delete kept[key];
        else { li = resultLi(r, k); li.vantroKey = key; }
        rows.push(li);
      });
    });
    if (!rows.length) rows.push(V.el('li', 'muted', V.t('no_result')));
    rows.forEach(function (li, i) {
      if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null);
    });
    while (list.children.length > rows.length) list.removeChild(list.lastChild);
    V.show(V.$('paneSearch'), true);
    ['paneRecent', 'paneOrg', 'paneGroups', 'paneFriends'].forEach(function (p) { V.show(V.$(p), false); });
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
    row.appendChild(dot(e.online));
    row.appendChild(V.el('span', 'ellipsis grow', e.name));
    personRow(row, e.id);
    row.ondblclick = function () { V.call('hideItemInfo'); tree('doubleclick', e.id); };
    row.onclick = function () { showCard(e.id, row); };
    V.contextMenu(row, function () { return personMenu(e.id, row); });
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
    row.setAttribute('data-path', V.text(e.path));
    var ul = V.el('ul', 'hidden');
    li.appendChild(row);
    li.appendChild(ul);
    var n = { li: li, ul: ul, entry: e, open: false, twisty: tw, count: count };
    nodes[V.text(e.path)] = n;
    row.onclick = function () { toggle(n); };
    V.contextMenu(row, function () { return nodeMenu(n); });
    return li;
  }
  function nodeMenu(n) {
    var e = n.entry, id = V.text(e.id);
    if (e.type === 'account') {
      return [{ label: 'unit_info', id: 'unitInfo', action: function () { unitInfo(id); } }];
    }
    var entries = [{ label: 'refresh', id: 'refresh', action: function () { tree('refresh_people', id); } }];
    if (groupsOn && tree('getshowcreatedeptgroupmenu', id) === 'true') {
      entries.push({ label: 'dept_group', id: 'deptGroup', action: function () {
        V.confirm(V.t('dept_group_ask') + ' ' + V.text(e.name), function () { tree('createdeptgroup', id); });
      } });
    }
    return entries;
  }
  function unitInfo(id) {
    var text = V.text(tree('unitinfo', id));
    var o = V.json(text);
    var unit = o && Array.isArray(o.value) ? o.value[0] : null;
    if (!unit) { V.alert(V.t(text === 'wait' ? 'wait' : 'no_result')); return; }
    var body = V.el('dl', 'facts');
    [['unit', unit.name], ['member_count', unit.membercount], ['online', unit.onlinesize]].forEach(function (f) {
      body.appendChild(V.el('dt', '', V.t(f[0])));
      body.appendChild(V.el('dd', '', V.text(f[1])));
    });
    V.dialog({ title: 'unit_info', body: body });
  }
  function countText(e) {
    // How many are online is not known while the link is down.
    var online = linkDown ? '?' : Number(e.onlinesize) || 0;
    return Number(e.membercount) ? '(' + online + '/' + e.membercount + ')' : '';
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
  V.on('refresh_people', reaskOpen);
  V.on('orgtype', function () { tree('getoastype'); });
  function showCount(path, online, count) {
    var n = nodes[V.text(path)];
    if (!n) return;
    n.entry.onlinesize = online;
    if (count !== undefined) n.entry.membercount = count;
    n.count.textContent = countText(n.entry);
  }
  // New online counts of units and departments.
  V.on('unitpeoplesize', function (text) {
    var o = V.json(text);
    if (o) (o.value || []).forEach(function (e) { showCount(e.path, e.onlinesize, e.count); });
  });
  // One member's presence with the counts of the units and departments
  // above it: every row of that person shows it.
  V.on('online', function (text) {
    var o = V.json(text);
    if (!o) return;
    (o.oa || []).forEach(function (e) { showCount(e.oapath, e.size, e.count); });
    if (o.id === undefined) return;
    var jid = V.text(o.id);
    var rows = document.querySelectorAll('[data-jid]');
    for (var i = 0; i < rows.length; i++) {
      var d = rows[i].querySelector('.dot');
      if (d && rows[i].getAttribute('data-jid') === jid) dotClass(d, o.status);
    }
    // What the lists are drawn from again keeps it too.
    if (items['im|' + jid]) items['im|' + jid].online = o.status;
    results.people.forEach(function (r) { if (V.text(r.id) === jid) r.online = o.status; });
    var friendMoved = false;
    friendGroups.forEach(function (g) {
      (g.contacts || []).forEach(function (c) {
        if (V.text(c.itemid) === jid && V.text(c.online) !== V.text(o.status)) { c.online = o.status; friendMoved = true; }
      });
    });
    if (friendMoved) renderFriendCounts();
  });

  // ---- groups
  var groupList = V.list(V.$('groupList'), {
    key: function (g) { return g.groupID; },
    empty: 'no_groups',
    sort: function (a, b) { return V.text(a.name).localeCompare(V.text(b.name)); },
    draw: function (g, li) {
      li.appendChild(avatar(g.photo, g.name, g.groupID));
      var mid = V.el('div', 'grow');
      mid.appendChild(V.el('div', 'name ellipsis', g.name));
      mid.appendChild(V.el('div', 'line2 ellipsis', g.mood));
      li.appendChild(mid);
    },
    open: function (g) { V.call('openNewChatWnd', V.text(g.groupID)); },
    menu: function (g) {
      var id = V.text(g.groupID);
      var mine = V.text(g.groupNick) === V.text(me.itemid);
      return [
        { label: 'open', id: 'open', action: function () { V.call('openNewChatWnd', id); } },
        { label: 'group_members', id: 'members', action: function () { V.call('group', 'showUpdateGroupMemberInfoWnd', id); } },
        { label: 'group_info', id: 'info', action: function () { V.call('group', 'updateGroupInfo', id); } },
        { label: 'history', id: 'history', action: function () { V.call('showHistoryWnd', id, 0); } },
        null,
        mine ? { label: 'dissolve_group', id: 'dissolve', action: function () { V.call('group', 'deleteGroup', id); } } :
               { label: 'leave_group', id: 'leave', action: function () { V.call('group', 'exitGroup', id); } },
      ];
    },
  });
  function setGroupsOn(on) {
    groupsOn = on;
    V.show(V.$('tabGroups'), on);
    if (!on && currentPane === 'groups') showPane('recent');
    if (on && loggedIn) {
      V.call('group', 'getJoinInGroupInfo');
      checkGroupRight();
    }
  }
  function checkGroupRight() {
    V.$('btnNewGroup').setAttribute('data-allowed', V.call('group', 'getGroupPriv') === 'false' ? '0' : '1');
  }
  V.on('JyObject_GetJoinInGroupInfoResult', function (text) {
    groupList.set(V.msg(text).filter(function (g) { return g && g.groupID; }));
  });
  V.on('JyObject_refreshGroup', function (text) {
    V.msg(text).forEach(function (g) {
      var id = V.text(g.group);
      if (!id) return;
      if (g.optionType === 'delete') { groupList.remove(id); return; }
      var old = groupList.get(id) || { groupID: id };
      groupList.put({ groupID: id, name: g.groupName, mood: g.groupMood, photo: g.groupphoto,
                      groupNick: V.text(g.groupNick) || old.groupNick });
    });
  });
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0] || {};
    setGroupsOn(V.text(o.msgType) !== 'no');
  });
  V.on('JyObject_checkHasCreatGroup', checkGroupRight);

  // ---- friends
  var friendGroups = [];     // [{groupID, groupName, isSpread, contacts}]
  function friendsTab() { V.call('friends', 'getallfriends'); }
  V.on('friends_GetAllFriends', function (text) {
    var o = V.json(text);
    friendGroups = o && Array.isArray(o.ITEM) ? o.ITEM : [];
    renderFriends();
  });
  V.on('delete_friends_member', function (text) {
    var jid = V.text(text);
    friendGroups.forEach(function (g) {
      g.contacts = (g.contacts || []).filter(function (c) { return V.text(c.itemid) !== jid; });
    });
    renderFriends();
  });
  function friendCount(g) {
    var contacts = g.contacts || [];
    var online = contacts.filter(function (c) { return V.statusWord(c.online) !== 'offline'; }).length;
    return '(' + (linkDown ? '?' : online) + '/' + contacts.length + ')';
  }
  // The groups' online counts after a friend's presence changed.
  function renderFriendCounts() {
    var shown = V.$('friendList').querySelectorAll('li.fgroup');
    for (var i = 0; i < shown.length; i++) {
      var id = shown[i].getAttribute('data-group');
      var count = shown[i].querySelector('.fhead .count');
      friendGroups.forEach(function (g) { if (count && V.text(g.groupID) === id) count.textContent = friendCount(g); });
    }
  }
  function renderFriends() {
    var ul = V.$('friendList');
    V.clear(ul);
    friendGroups.forEach(function (g) {
      var id = V.text(g.groupID);
      var open = g.isSpread !== 'close';
      var li = V.el('li', 'fgroup');
      li.setAttribute('data-group', id);
      var head = V.el('div', 'fhead');
      head.appendChild(V.el('span', 'twisty', open ? '▾' : '▸'));
      head.appendChild(V.el('span', 'ellipsis grow', g.groupName));
      var contacts = g.contacts || [];
      head.appendChild(V.el('span', 'count', friendCount(g)));
      head.onclick = function () {
        g.isSpread = open ? 'close' : 'open';
        V.call('friends', open ? 'closegroup' : 'opengroup', id);
        // An opened group shows its friends as the store has them now.
        if (!open) {
          var o = V.json(V.text(V.call('friends', 'getmember', id === 'all' ? '' : id)));
          if (o && Array.isArray(o.ITEM)) g.contacts = o.ITEM;
        }
        renderFriends();
      };
      V.contextMenu(head, function () { return friendGroupMenu(g); });
      li.appendChild(head);
      var members = V.el('ul', 'list' + (open ? '' : ' hidden'));
      contacts.forEach(function (c) {
        var jid = V.text(c.itemid);
        var row = V.el('li', 'friend');
        row.appendChild(avatar(c.photo, c.name, jid));
        row.appendChild(V.el('span', 'name ellipsis grow', c.name || jid));
        row.appendChild(dot(c.online));
        personRow(row, jid);
        row.onclick = function () { showCard(jid, row); };
        row.ondblclick = function () { openChat(jid); };
        V.contextMenu(row, function () { return personMenu(jid, row); });
        members.appendChild(row);
      });
      li.appendChild(members);
      ul.appendChild(li);
    });
    if (!friendGroups.length) ul.appendChild(V.el('li', 'empty', V.t('no_friends')));
  }
  function friendGroupMenu(g) {
    var id = V.text(g.groupID);
    // The default group (the user's own id) stays.
    var own = id === V.text(me.itemid) || id === 'all';
    return [
      { label: 'new_friend_group', id: 'newGroup', action: newFriendGroup },
      { label: 'rename', id: 'rename', disabled: id === 'all', action: function () {
        V.prompt('rename', g.groupName, function (name) {
          name = V.text(name).trim();
          if (!name) return false;
          V.call('friends', 'modifygroup', id, name);
          g.groupName = name;
          renderFriends();
        }, { maxLength: 40 });
      } },
      { label: 'delete_friend_group', id: 'deleteGroup', disabled: own, action: function () {
        V.confirm(V.t('delete_friend_group_ask'), function () {
          V.call('friends', 'deletegroup', id);
          friendGroups = friendGroups.filter(function (x) { return x !== g; });
          renderFriends();
        });
      } },
    ];
  }
  function newFriendGroup() {
    V.prompt('new_friend_group', '', function (name) {
      name = V.text(name).trim();
      if (!name) return false;
      var id = V.text(V.call('friends', 'addgroup', name));
      if (id) friendGroups.push({ groupID: id, groupName: name, isSpread: 'open', contacts: [] });
      renderFriends();
    }, { maxLength: 40 });
  }
  // Adds a person to one of the user's friend groups (asked when there are several).
  function addFriend(jid) {
    var o = V.json(V.text(V.call('friends', 'getgroup')));
    var groups = o && Array.isArray(o.ITEM) ? o.ITEM : [];
    var done = function (groupId) {
      V.call('friends', 'addmember', jid, V.text(groupId));
      V.call('friends', 'showmsg', V.t('friend_added'));
      friendsTab();
    };
    if (groups.length < 2) { done(groups.length ? groups[0].groupID : ''); return; }
    var select = V.el('select');
    select.id = 'friendGroupChoice';
    groups.forEach(function (g) {
      var opt = V.el('option', '', g.groupName);
      opt.value = V.text(g.groupID);
      select.appendChild(opt);
    });
    V.dialog({ title: 'add_friend', body: select, buttons: [
      { label: 'ok', primary: true, id: 'dialogOk', action: function () { done(select.value); } },
      { label: 'cancel', id: 'dialogCancel' }] });
  }
  function removeFriend(jid) {
    V.confirm(V.t('remove_friend_ask'), function () {
      V.call('friends', 'deletemember', jid);
      friendGroups.forEach(function (g) {
        g.contacts = (g.contacts || []).filter(function (c) { return V.text(c.itemid) !== jid; });
      });
      renderFriends();
    });
  }

  // ---- panes and buttons
  var currentPane = 'recent';
  var PANES = { recent: 'paneRecent', org: 'paneOrg', groups: 'paneGroups', friends: 'paneFriends' };
  var TABS = { recent: 'tabRecent', org: 'tabOrg', groups: 'tabGroups', friends: 'tabFriends' };
  function showPane(which) {
    currentPane = which;
    V.show(V.$('paneSearch'), false);
    Object.keys(PANES).forEach(function (p) {
      V.show(V.$(PANES[p]), p === which);
      V.$(TABS[p]).classList.toggle('active', p === which);
    });
  }

  // Where no tray host shows the tray menu, its entries come under the
  // settings button: a menu of Settings and the tray's own entries (the
  // client gives them, in the user's language); otherwise the button opens
  // the settings at once.
  function trayEntry(e) {
    var id = String(Number(e.id));
    return { text: (e.checked ? '\u2713 ' : '') + V.text(e.text), id: 'tray-' + id,
             action: function () { V.call('runTrayCommand', id); } };
  }
  function settingsMenu() {
    var list = null;
    try { list = JSON.parse(V.text(V.call('getTrayMenu'))); } catch (e) { list = null; }
    if (!Array.isArray(list) || !list.length) { V.call('showSettingWnd'); return; }
    var entries = [{ label: 'settings', id: 'settings', action: function () { V.call('showSettingWnd'); } }, null];
    list.forEach(function (e) {
      if (!e) return;
      if (Array.isArray(e.items)) {
        // A submenu: its title, then its entries, between separators.
        entries.push(null, { text: V.text(e.text), disabled: true });
        e.items.forEach(function (sub) { if (sub) entries.push(trayEntry(sub)); });
        entries.push(null);
      } else {
        entries.push(trayEntry(e));
      }
    });
    var r = V.$('btnSettings').getBoundingClientRect();
    V.menu(Math.round(r.left), Math.round(r.bottom), entries);
  }

  V.start('JSCallAsFunction', function () {
    Object.keys(TABS).forEach(function (p) {
      V.$(TABS[p]).onclick = function () {
        V.$('search').value = '';
        showPane(p);
        if (p === 'friends' && loggedIn) friendsTab();
        if (p === 'groups' && loggedIn) V.call('group', 'getJoinInGroupInfo');
      };
    });
    V.$('myStatus').onchange = function () { V.call('setonline', V.$('myStatus').value); };
    V.$('myAvatar').onclick = function () { if (me.itemid) showCard(me.itemid, V.$('myAvatar')); };
    V.$('myAvatar').addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
    V.$('btnSettings').onclick = settingsMenu;
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    V.$('btnExit').onclick = function () { V.call('exit'); };
    V.$('btnAbout').onclick = function () { V.call('showAbout'); };
    V.$('btnOaHome').onclick = function () { V.call('openQ7FirstPage'); };
    V.$('btnNewNotice').onclick = function () { V.call('showCreateNotice'); };
    V.$('btnRound').onclick = function () { V.call('switchRoundWnd'); };
    V.$('btnNewGroup').onclick = function () {
      // Without the right the client's own warning box says why.
      if (V.$('btnNewGroup').getAttribute('data-allowed') === '0') V.call('group', 'showDialog', V.t('no_group_right'), '1', '2');
      else V.call('group', 'showCeateGroupWnd');
    };
    V.$('btnNewFriendGroup').onclick = newFriendGroup;
    V.$('btnIgnoreAll').onclick = function () {
      V.call('ignoreAll', filter === 'all' ? 'ALL' : filter);
    };
    // The pointer left the panel (WebKit tells the root element, not the document).
    document.documentElement.addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
    renderCategories();
    renderFriends();
    V.call('loadComplete');
  });
})();
