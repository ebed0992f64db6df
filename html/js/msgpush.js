// New-message popup: the latest chat, OA, mail and system messages.
(function () {
  'use strict';
  var V = window.Vantro;
  var MAX = 6;

  // A conversation's item (key: its id) takes the place of the one shown
  // for it, with its unread count.
  function add(title, body, time, photo, open, key, count) {
    var list = V.$('items');
    var li = V.el('li');
    if (key) {
      [].slice.call(list.children).forEach(function (old) {
        if (old.getAttribute('data-key') === key) list.removeChild(old);
      });
      li.setAttribute('data-key', key);
    }
    li.appendChild(V.avatar(photo, title));
    var mid = V.el('div', 'grow');
    var top = V.el('div', 'row');
    top.appendChild(V.el('span', 'name ellipsis grow', title));
    if (count > 0) top.appendChild(V.el('span', 'badge', String(count)));
    top.appendChild(V.el('span', 'time', V.text(time).slice(11, 16) || V.text(time)));
    mid.appendChild(top);
    mid.appendChild(V.el('div', 'line2 ellipsis', body));
    li.appendChild(mid);
    if (open) {
      li.vantroOpen = function () { open(); if (li.parentNode) li.parentNode.removeChild(li); };
      li.onclick = li.vantroOpen;
    }
    list.insertBefore(li, list.firstChild);
    while (list.children.length > MAX) list.removeChild(list.lastChild);
  }

  // The server's switch of group chats and a group's events come as chat
  // items without a message ("0"): each says what happened.
  var SWITCHES = { open_groupChat: 'group_chat_on', close_groupChat: 'group_chat_off' };
  function groupEvent(m) {
    var kind = V.text(m.msgtype), who = V.text(m.filename);
    if (kind === 'add_group')
      return m.fromname ? V.text(m.fromname) + ' ' + V.t('group_added_by') : V.t('group_added');
    if (kind === 'kitout_group') return V.text(m.fromjid) === 'other' ? V.t('group_removed') + who : V.t('group_removed_me');
    if (kind === 'exit_group') return V.t('group_left') + who;
    if (kind === 'destroy_group') return V.t('group_dissolved');
    return null;
  }

  V.on('JyMsgBox_setNewIMMsg', function (text) {
    V.msg(text).forEach(function (m) {
      var kind = V.text(m.msgtype);
      if (SWITCHES[kind]) { add(V.t('system_msg'), V.t(SWITCHES[kind]), '', '', null); return; }
      var event = groupEvent(m);
      if (event !== null) {
        add(V.text(m.name) || V.t('system_msg'), event, m.datatime, m.photo,
            kind === 'add_group' ? function () { V.call('openChatWnd', V.text(m.itemid)); } : null);
        return;
      }
      // A picture or capture is a picture, whatever its file is called; a
      // file is its name.
      var type = V.text(m.msgtype);
      var body = type === 'image' ? '[' + V.t('picture') + ']' :
        type === 'filetrans' ? '[' + V.t('file') + '] ' + V.text(m.filename) :
        type === 'microtalk' ? V.t('voice_clip') : V.text(m.body);
      // In a group's conversation the one who wrote comes first.
      var who = V.text(m.isgroup) === '1' && m.fromname ? m.fromname + ': ' : '';
      var id = V.text(m.itemid);
      add(V.text(m.name || m.fromname), who + body, m.datatime, m.photo, function () {
        V.call('openChatWnd', id);
      }, 'chat:' + id, Number(m.unreadmsg) || 0);
    });
  });
  // A notice: its sender and title; a withdrawn one ("2") no longer opens.
  var NOTICE = '941745';
  function addNotice(m) {
    var id = V.text(m.itemid);
    var withdrawn = V.text(m.restype) === '2';
    var title = V.text(m.body || m.fromname);
    add(V.text(m.name) || V.t('notice'), (withdrawn ? V.t('notice_withdrawn') : V.t('notice') + ': ') + title,
        m.datatime, '', withdrawn ? null : function () {
          V.call('saveReadFlag', id);
          V.call('showNoticeInfo', id);
        });
  }
  V.on('JyMsgBox_setNewMsg', function (text) {
    V.msg(text).forEach(function (m) {
      if (V.text(m.msgtype) === NOTICE) { addNotice(m); return; }
      add(V.text(m.fromname || m.name), V.text(m.body), m.datatime, '', function () {
        V.call('saveReadFlag', V.text(m.itemid));
        V.call('openMessageLink', V.text(m.messageurl), V.text(m.itemid));
      });
    });
  });
  V.on('JyMsgBox_setNewEmailMsg', function (text) {
    V.msg(text).forEach(function (m) {
      add(V.text(m.alias) || V.t('mail'), V.text(m.subject), m.date, '', function () {
        V.call('openMailForMain', V.text(m.mail_uid));
      });
    });
  });
  V.on('JyMsgBox_setSystemMsg', function (text) {
    V.msg(text).forEach(function (m) {
      var parts = [m.v1, m.v2, m.v3].filter(function (x) { return V.text(x) !== ''; }).join(' ');
      add(V.t('system_msg'), parts || V.text(m.type), '', '', null);
    });
  });
  V.on('JyMsgBox_setErrorMsg', function (text) {
    V.msg(text).forEach(function (m) { add(V.t('error'), V.text(m.errorCode), '', '', null); });
  });
  V.on('JyMsgBox_setNewNoticeMsg', function (text) { V.msg(text).forEach(addNotice); });
  V.on('JyMsgBox_setUnTop', function () { V.$('pin').checked = false; });

  // A conversation's item is put anew whenever its count or text changes,
  // which may fall between the press and the release of a click: the
  // browser then sends no click (the pressed element is gone), and the
  // popup just went. The release over the item now standing for the same
  // conversation opens it instead.
  var pressed = null;
  function itemOf(node) {
    while (node && node.tagName !== 'LI') node = node.parentNode;
    return node && node.parentNode === V.$('items') ? node : null;
  }
  function listenForOpens() {
    var list = V.$('items');
    list.addEventListener('mousedown', function (ev) { pressed = ev.button === 0 ? itemOf(ev.target) : null; });
    list.addEventListener('mouseup', function (ev) {
      var was = pressed;
      pressed = null;
      var li = ev.button === 0 ? itemOf(ev.target) : null;
      if (!li || !was || li === was || !li.vantroOpen) return;  // the same item: its click follows
      var key = li.getAttribute('data-key');
      if (key && key === was.getAttribute('data-key')) li.vantroOpen();
    });
  }

  V.start('JSCallAsFunction', function () {
    listenForOpens();
    V.$('btnClose').onclick = function () { V.clear(V.$('items')); V.call('closeMegBox'); };
    V.$('pin').onchange = function () { V.call('notMoveMsgBox', V.$('pin').checked ? '1' : '0'); };
    V.call('loadComplete');
  });
})();
