// Round panel: stands in for the main panel on the desktop. Its marks show
// the unread counts of the five categories (resting on one opens the tray
// list; dragging one onto another's place swaps them), its middle goes back
// to the main panel.
(function () {
  'use strict';
  var V = window.Vantro;
  var CATEGORIES = ['im', 'norviktype1', 'norviktype2', 'norviktype3', 'norviktype4'];
  var SHORT = { im: '✉', norviktype1: '☑', norviktype2: '⏰', norviktype3: '▤', norviktype4: '@' };
  // The window's circle (centre 165, 165, radius 155) is the page's round
  // element; the marks stand on a smaller circle inside it.
  var CENTRE = 155, RADIUS = 112;
  var order = CATEGORIES.slice();  // category in each place, clockwise from the top
  var counts = {};                 // category -> unread count, as the client last said
  var me = {};
  var drag = null;                 // {type, el, x, y, moved}

  function placeOf(i) {
    var a = -Math.PI / 2 + i * 2 * Math.PI / order.length;
    return { x: Math.round(CENTRE + RADIUS * Math.cos(a)), y: Math.round(CENTRE + RADIUS * Math.sin(a)) };
  }
  function render() {
    var box = V.$('marks');
    V.clear(box);
    order.forEach(function (type, i) {
      var p = placeOf(i);
      var mark = V.el('div', 'mark');
      mark.setAttribute('data-type', type);
      mark.title = V.t(type);
      mark.style.left = p.x + 'px';
      mark.style.top = p.y + 'px';
      mark.appendChild(V.el('span', 'markicon', SHORT[type]));
      var n = counts[type] || 0;
      mark.appendChild(V.el('span', 'badge', n ? String(n) : ''));
      mark.classList.toggle('unread', n > 0);
      mark.addEventListener('mouseenter', function () { if (!drag) V.call('showMsgListWnd', type, n); });
      mark.addEventListener('mouseleave', function () { V.call('hiddenMsgListWnd'); });
      mark.addEventListener('mousedown', function (ev) {
        if (ev.button !== 0) return;
        ev.preventDefault();
        drag = { type: type, el: mark, x: ev.clientX, y: ev.clientY, moved: false };
      });
      box.appendChild(mark);
    });
    var total = 0;
    CATEGORIES.forEach(function (c) { total += counts[c] || 0; });
    V.$('total').textContent = total ? String(total) : '';
  }

  // ---- moving a mark to another place
  function inRound(ev) {
    var r = V.$('round');
    return { x: ev.clientX - r.offsetLeft, y: ev.clientY - r.offsetTop };
  }
  document.addEventListener('mousemove', function (ev) {
    if (!drag) return;
    var dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (!drag.moved && dx * dx + dy * dy < 25) return;
    if (!drag.moved) {
      drag.moved = true;
      drag.el.classList.add('dragging');
      V.call('hiddenMsgListWnd');
    }
    var at = inRound(ev);
    drag.el.style.left = at.x + 'px';
    drag.el.style.top = at.y + 'px';
  });
  document.addEventListener('mouseup', function (ev) {
    if (!drag) return;
    var d = drag;
    drag = null;
    if (!d.moved) return;
    // The nearest place takes the mark; its category goes to the mark's old place.
    var best = 0, bestDist = Infinity, at = inRound(ev);
    order.forEach(function (t, i) {
      var p = placeOf(i), dx = at.x - p.x, dy = at.y - p.y;
      if (dx * dx + dy * dy < bestDist) { bestDist = dx * dx + dy * dy; best = i; }
    });
    var from = order.indexOf(d.type);
    if (best !== from) {
      order[from] = order[best];
      order[best] = d.type;
      V.call('setMsgTypeLocation', order.join(','));
    }
    render();
  });

  // ---- what the client sends
  // {"MSG":[{"type","unreadCount","location"}]}: the places follow
  // "location" (the stored order), categories without one keep theirs.
  V.on('JyObject_setUnReadCount', function (text) {
    var placed = [], rest = [];
    V.msg(text).forEach(function (c) {
      if (CATEGORIES.indexOf(c.type) < 0) return;
      counts[c.type] = Number(c.unreadCount) || 0;
      var at = V.text(c.location);
      if (at !== '' && isFinite(Number(at))) placed.push({ type: c.type, at: Number(at) });
      else rest.push(c.type);
    });
    if (placed.length) {
      placed.sort(function (a, b) { return a.at - b.at; });
      var next = placed.map(function (p) { return p.type; });
      order.forEach(function (t) { if (next.indexOf(t) < 0) next.push(t); });
      CATEGORIES.forEach(function (t) { if (next.indexOf(t) < 0) next.push(t); });
      order = next;
    }
    if (!drag) render();
  });
  // The marks' counts are the client's (JyObject_setUnReadCount, sent again
  // whenever what is unread changes); the lists only tell which mark a new
  // message belongs to.
  function categoryOf(it) { return V.text(it.fromtype) || 'im'; }
  function listOf(text) {
    var m = V.msg(text)[0];
    return m && Array.isArray(m.dataList) ? m.dataList.filter(Boolean) : [];
  }
  V.on('JyObject_setHistoryMessage', function () {});
  // A new message: its mark shows it at once.
  V.on('JyObject_setNewMessage', function (text) {
    var items = listOf(text);
    if (!items.length) return;
    var mark = V.$('marks').querySelector('.mark[data-type="' + categoryOf(items[0]) + '"]');
    if (mark) mark.classList.add('fresh');
  });
  V.on('JyObject_setIgnoreMessage', function () {});
  V.on('JyObject_setIgnoreAll', function () {});
  V.on('JyObject_setRemoveMessage', function () {});
  function showMe() {
    V.clear(V.$('myAvatar'));
    V.$('myAvatar').appendChild(V.avatar(me.photo, me.name));
    V.$('myName').textContent = V.text(me.name);
    V.$('me').className = 'roundme ' + V.statusWord(me.online);
  }
  V.on('JyObject_setCurrentUserInfo', function (text) {
    var card = V.msg(text)[0];
    if (card) { me = card; showMe(); }
  });
  V.on('JyObject_setCurrentUserOnlieInfo', function (text) {
    var o = V.msg(text)[0];
    if (o && o.online) { me.online = o.online; showMe(); }
  });
  V.on('JyObject_setSelfPhoto', function (text) {
    var o = V.msg(text)[0];
    if (o) { me.photo = o.photo; showMe(); }
  });
  // "1": the link is lost and being made again; anything else: it is up.
  V.on('JyObject_setOutLineMessage', function (text) {
    var o = V.msg(text)[0] || {};
    V.show(V.$('offline'), V.text(o.msgType) === '1');
  });
  // The screen behind the square: the round panel seems to stand on the desktop.
  V.on('JyObject_setBackGround', function (text) {
    var o = V.msg(text)[0] || {};
    var url = V.fileUrl(o.imagePath);
    V.$('desk').style.backgroundImage = url ? 'url("' + url + '")' : '';
  });
  V.on('JyObject_focusWnd', function () { V.$('round').classList.add('focus'); });
  V.on('JyObject_blurWnd', function () { V.$('round').classList.remove('focus'); });
  V.on('relogin', function () {
    V.show(V.$('offline'), false);
    counts = {};
    me = {};
    showMe();
    render();
  });

  V.start('JSCallAsFunction', function () {
    var back = function () { V.call('switchMainWnd'); };
    V.$('me').onclick = back;
    V.$('btnMain').onclick = back;
    V.$('btnOa').onclick = function () { V.call('openPersonalspace'); };
    showMe();
    render();
    V.call('loadComplete');
  });
})();
