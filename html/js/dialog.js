// Chat window: open chats as tabs, messages, receipts, pictures, files,
// group members.
(function () {
  'use strict';
  var V = window.Vantro;
  var me = { itemid: '', name: '' };
  var chats = {};        // jid -> { head, box, unread, isGroup, loaded }
  var order = [];
  var current = '';
  var uploads = {};      // request key -> { name, size, jid, node }
  var fileNodes = {};    // file id or request key -> progress element
  var fontStyle = '';

  function isGroupJid(jid, head) {
    return V.text(jid).indexOf('@group') > 0 || (head && head.msgtype === 'groupchat');
  }

  // ---- tabs
  function ensureChat(head) {
    var jid = V.text(head.itemid);
    if (!jid) return null;
    var c = chats[jid];
    if (!c) {
      c = chats[jid] = { head: {}, box: V.el('div'), unread: 0, loaded: false };
      order.push(jid);
    }
    Object.keys(head).forEach(function (k) { if (k !== 'body') c.head[k] = head[k]; });
    c.isGroup = isGroupJid(jid, c.head);
    renderTabs();
    return c;
  }
  function renderTabs() {
    var list = V.$('tabs');
    V.clear(list);
    order.forEach(function (jid) {
      var c = chats[jid];
      var li = V.el('li', jid === current ? 'selected' : '');
      li.appendChild(V.avatar(c.head.photo, c.head.name || jid));
      li.appendChild(V.el('span', 'ellipsis grow', c.head.name || jid));
      if (c.unread) li.appendChild(V.el('span', 'badge', c.unread));
      var x = V.el('button', 'flat close', '×');
      x.onclick = function (ev) { ev.stopPropagation(); closeChat(jid); };
      li.appendChild(x);
      li.onclick = function () { select(jid); };
      list.appendChild(li);
    });
  }
  function select(jid) {
    var c = chats[jid];
    if (!c) return;
    current = jid;
    c.unread = 0;
    if (!c.loaded) {
      // Makes the chat current and brings its latest stored messages.
      var info = V.msg(V.text(V.call('getOneChatInfo', jid, 20)))[0];
      if (info && V.text(info.itemid) === jid) {
        ensureChat(info);
        V.clear(c.box);
        (info.body || []).forEach(function (m) { addMessage(c, m); });
        c.loaded = true;
      }
    } else {
      V.call('setCurrentChat', jid);
    }
    showHead(c);
    var box = V.$('messages');
    V.clear(box);
    box.appendChild(c.box);
    box.scrollTop = box.scrollHeight;
    V.show(V.$('btnMembers'), c.isGroup);
    if (c.isGroup) V.call('getGroupMembers', jid);
    else V.show(V.$('members'), false);
    renderTabs();
    V.$('input').focus();
  }
  function closeChat(jid) {
    V.call('closeItemChat', jid);
    delete chats[jid];
    order = order.filter(function (j) { return j !== jid; });
    if (!order.length) {
      current = '';
      V.clear(V.$('messages'));
      renderTabs();
      V.call('exit');
      return;
    }
    if (current === jid) select(order[0]);
    else renderTabs();
  }
  function showHead(c) {
    var h = c.head;
    V.clear(V.$('headPhoto'));
    V.$('headPhoto').appendChild(V.avatar(h.photo, h.name));
    V.$('headName').textContent = V.text(h.name || h.itemid);
    V.$('headDot').className = c.isGroup ? 'hidden' : 'dot ' + V.statusWord(h.online);
    var info = [h.departmentname || h.department, h.postname || h.position, h.sign].filter(function (x) {
      return V.text(x) !== '';
    }).join(' · ');
    V.$('headInfo').textContent = info;
  }

  // ---- messages
  function stateText(el, status) {
    status = V.text(status);
    el.className = 'state small' + (status === '-1' ? ' failed' : ' muted');
    el.textContent = status === '-1' ? V.t('failed') : status === '1' ? V.t('read') :
      status === '0' ? V.t('sending') : '';
  }
  function openLink(url) { V.call('openLink', url); }
  function fileBox(c, m, mine) {
    var box = V.el('div', 'filebox');
    box.appendChild(V.el('div', 'name ellipsis', m.filename));
    if (m.filesize) box.appendChild(V.el('div', 'small muted', m.filesize + ' KB'));
    var bar = V.el('div', 'progress'), fillBar = V.el('div');
    bar.appendChild(fillBar);
    var note = V.el('div', 'small muted');
    box.appendChild(bar);
    box.appendChild(note);
    var id = V.text(m.fileid);
    if (id) fileNodes[id] = { bar: fillBar, note: note };
    var state = V.text(m.filestate);
    if (!mine && m.msgtype === 'filetrans' && (state === '0' || state === '-1') && id) {
      var row = V.el('div', 'row');
      var yes = V.el('button', 'primary small', V.t('accept'));
      var no = V.el('button', 'small', V.t('refuse'));
      yes.onclick = function () {
        V.call('sendFileMessage', id, 'answer', V.text(c.head.name), V.text(c.head.itemid), 'OK',
               V.text(m.filename), V.text(m.filesize), '');
        V.call('downLoadFile', id);
        row.remove();
        note.textContent = V.t('downloading');
      };
      no.onclick = function () {
        V.call('sendFileMessage', id, 'answer', V.text(c.head.name), V.text(c.head.itemid), 'NO',
               V.text(m.filename), V.text(m.filesize), '');
        row.remove();
        note.textContent = V.t('cancelled');
      };
      row.appendChild(yes);
      row.appendChild(no);
      box.appendChild(row);
    } else if (state === '4' || state === '5') {
      note.textContent = state === '4' ? V.t('accepted') : V.t('refused');
    } else if (id && state !== '0' && state !== '-1' && state !== '-2') {
      var links = V.el('div', 'row small');
      [['file', '0'], ['open_folder', '1']].forEach(function (l) {
        var a = V.el('a', 'link', V.t(l[0]));
        a.href = '#';
        a.onclick = function (ev) { ev.preventDefault(); V.call('openFileOrDis', id, l[1]); };
        links.appendChild(a);
      });
      box.appendChild(links);
    }
    return box;
  }
  function addMessage(c, m) {
    var type = V.text(m.msgtype);
    if (type === 'system_group_msg' || type === 'cancel_file_re' || type === 'cancel_msg') {
      c.box.appendChild(V.el('div', 'sysmsg', V.text(m.content) || V.text(m.filename)));
      return;
    }
    var mine = V.text(m.itemid) === me.itemid && me.itemid !== '';
    var row = V.el('div', 'msg' + (mine ? ' mine' : ''));
    if (m.msgid) row.setAttribute('data-msgid', V.text(m.msgid));
    row.appendChild(V.avatar(m.photo, m.name));
    var col = V.el('div');
    col.appendChild(V.el('div', 'meta', V.text(m.name) + '  ' + V.text(m.time)));
    var bubble = V.el('div', 'bubble');
    if (type === 'image') {
      var img = V.el('img', 'pic');
      img.src = V.fileUrl(m.filepath);
      img.alt = V.t('picture');
      img.onclick = function () { V.call('viewImage', V.text(m.msgid || m.fileid)); };
      bubble.appendChild(img);
    } else if (type === 'filetrans' || type === 'microtalk') {
      bubble.appendChild(fileBox(c, m, mine));
    } else {
      V.richText(bubble, m.content, openLink);
    }
    col.appendChild(bubble);
    if (mine) {
      var st = V.el('div');
      stateText(st, m.msgstatus !== undefined ? m.msgstatus : '');
      col.appendChild(st);
      if (V.text(m.msgstatus) === '-1' && type !== 'image' && type !== 'filetrans') addResend(c, col, m);
    }
    row.appendChild(col);
    c.box.appendChild(row);
  }
  function addResend(c, col, m) {
    var again = V.el('button', 'flat small', V.t('resend'));
    again.onclick = function () {
      sendText(c, V.text(m.content), V.text(m.msgid));
      col.parentNode.remove();
    };
    col.appendChild(again);
  }
  function scrollDown() { var b = V.$('messages'); b.scrollTop = b.scrollHeight; }

  function sendText(c, text, oldId) {
    var type = c.isGroup ? 'groupchat' : 'chat';
    var id = V.text(V.call('sendMsgInfo', me.itemid, me.name, V.text(c.head.itemid), V.text(c.head.name),
                           type, text, '', oldId || '', fontStyle));
    var failed = id === '' || id === '-1' || id === '0';
    addMessage(c, { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: type, content: text,
                    time: new Date().toTimeString().slice(0, 8), msgid: failed ? oldId : id,
                    msgstatus: failed ? '-1' : '0' });
    scrollDown();
  }
  function send() {
    var c = chats[current], text = V.$('input').value;
    if (!c || !text.trim()) return;
    V.$('input').value = '';
    sendText(c, text, '');
  }

  // ---- the client's calls
  function takeHead(text, focus) {
    var head = V.msg(text)[0];
    if (!head) return;
    var c = ensureChat(head);
    if (!c) return;
    if (focus || !current) select(V.text(head.itemid));
    else if (V.text(head.itemid) === current) showHead(c);
  }
  V.on('JyDialogObj_setNewMessageCount', function (text) { takeHead(text, true); });
  V.on('JyDialogObj_setNewPersonalInfo', function (text) { takeHead(text, false); });
  V.on('JyDialogObj_setCurrentUser', function (text) {
    var u = V.msg(text)[0];
    if (!u) return;
    me = u;
    fontStyle = V.text(u.fontStyle);
    // "2": Ctrl+Enter sends; any other mode (the stored default is "0"): Enter.
    V.$('sendStyle').value = V.text(u.sendStyle) === '2' ? '2' : '1';
  });
  V.on('JyDialogObj_setNewMessage', function (text) {
    V.msg(text).forEach(function (item) {
      var c = ensureChat({ itemid: item.itemid, name: item.name, photo: item.photo, sign: item.sign,
                           online: item.online, msgtype: item.msgtype });
      if (!c) return;
      if (!c.loaded && V.text(item.itemid) !== current) {
        c.unread += 1;
        renderTabs();
        return;   // its messages come with the tab
      }
      (item.body || []).forEach(function (m) { addMessage(c, m); });
      if (V.text(item.itemid) === current) scrollDown();
      else { c.unread += 1; renderTabs(); }
    });
    if (!current && order.length) select(order[0]);
  });
  V.on('JyDialogObj_updateMsgStatus', function (text) {
    Object.keys(chats).forEach(function (j) {
      var rows = chats[j].box.querySelectorAll('[data-msgid]');
      for (var i = 0; i < rows.length; i++) {
        V.msg(text).forEach(function (r) {
          if (rows[i].getAttribute('data-msgid') === V.text(r.msgid)) {
            var st = rows[i].querySelector('.state');
            if (st) stateText(st, r.type);
          }
        });
      }
    });
  });
  V.on('JyDialogObj_promptUserState', function (text) {
    V.msg(text).forEach(function (s) {
      var c = chats[V.text(s.id)];
      if (!c) return;
      c.head.online = s.status;
      if (V.text(s.id) === current) showHead(c);
    });
  });
  V.on('JyDialogObj_sendCloseWnd', function () {
    chats = {};
    order = [];
    current = '';
    V.clear(V.$('messages'));
    renderTabs();
  });
  V.on('JyDialogObj_setFocusWnd', function () { V.$('input').focus(); });
  V.on('JyDialogObj_sendImgResult', function (text) {
    var r = V.msg(text)[0];
    var c = chats[current];
    if (!r || !r.id || !c) return;
    V.call('sendImageMessage', V.text(r.id));
    addMessage(c, { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: 'image', filepath: r.path,
                    msgid: r.id, time: new Date().toTimeString().slice(0, 8) });
    scrollDown();
  });
  V.on('JyDialogObj_draFileEnd', function (text) {
    var c = chats[current];
    if (!c) return;
    V.msg(text).forEach(function (f) {
      var m = { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: 'filetrans', filename: f.name,
                filesize: f.size, fileid: f.id, filestate: '2', time: new Date().toTimeString().slice(0, 8) };
      addMessage(c, m);
      var n = fileNodes[V.text(f.id)];
      if (V.text(f.status) === '-1') {
        if (n) n.note.textContent = V.t('file_failed') + ' (> ' + f.maxsize + ' MB)';
        return;
      }
      if (n) n.note.textContent = V.t('uploading');
      uploads[V.text(f.id)] = { name: V.text(f.name), size: V.text(f.size), jid: V.text(c.head.itemid),
                                peer: V.text(c.head.name) };
    });
    scrollDown();
  });
  V.on('JyDialogObj_setTransProcess', function (text) {
    V.msg(text).forEach(function (p) {
      var id = V.text(p.id), n = fileNodes[id], kind = V.text(p.type);
      if (kind === 'PROGRESS') {
        if (n) n.bar.style.width = Math.max(0, Math.min(100, Number(p.content) || 0)) + '%';
        return;
      }
      if (kind === 'RESULT') {
        if (n) { n.bar.style.width = '100%'; n.note.textContent = V.t('done'); }
        var up = uploads[id];
        if (up && V.text(p.messageType) === 'filetrans') {
          V.call('sendFileMessage', id, 'send', up.peer, up.jid, 'OK', up.name, up.size, V.text(p.serverid));
        }
        delete uploads[id];
      } else if (kind === 'FAILED') {
        if (n) n.note.textContent = V.t('file_failed');
        delete uploads[id];
      }
    });
  });
  V.on('JyDialogObj_setFileResultMessage', function (text) {
    V.msg(text).forEach(function (r) {
      var n = fileNodes[V.text(r.fileid)];
      if (n) n.note.textContent = V.text(r.filestate) === '4' ? V.t('accepted') : V.t('refused');
    });
  });
  V.on('JyDialogObj_setGroupMemberInfo', function (text) {
    var m = V.msg(text)[0];
    if (!m || V.text(m.groupId) !== current) return;
    var list = V.$('memberList');
    V.clear(list);
    (m.groupmembers || []).forEach(function (g) {
      var li = V.el('li');
      li.appendChild(V.el('span', 'dot ' + V.statusWord(g.onLine)));
      li.appendChild(V.el('span', 'ellipsis grow', g.memberName || g.memberID));
      li.ondblclick = function () { V.call('openNewChatWnd', V.text(g.memberID)); };
      list.appendChild(li);
    });
  });
  V.on('JyDialogObj_reloadGroupMember', function () { if (chats[current] && chats[current].isGroup) V.call('getGroupMembers', current); });
  V.on('JyDialogObj_setPasteContent', function (text) {
    var o = V.msg(text)[0];
    var t = o && typeof o === 'object' ? V.text(o.content || o.text) : V.text(text);
    var input = V.$('input');
    input.setRangeText(t, input.selectionStart, input.selectionEnd, 'end');
  });

  V.start('JSCallAsChatFunction', function () {
    V.$('btnSend').onclick = send;
    V.$('input').onkeydown = function (ev) {
      if (ev.key !== 'Enter') return;
      var ctrlMode = V.$('sendStyle').value === '2';
      if (ctrlMode ? ev.ctrlKey : !ev.ctrlKey && !ev.shiftKey) { ev.preventDefault(); send(); }
    };
    V.$('sendStyle').onchange = function () { V.call('sendStyle', V.$('sendStyle').value); };
    V.$('btnPicture').onclick = function () { if (current) V.call('openImage'); };
    V.$('btnFile').onclick = function () { if (current) V.call('openFile', '', '', ''); };
    V.$('btnHistory').onclick = function () { if (current) V.call('showNewHistoryWnd', current, 0); };
    V.$('btnMembers').onclick = function () {
      V.show(V.$('members'), V.$('members').classList.contains('hidden'));
    };
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    V.$('btnMax').onclick = function () { V.call('wndMax'); };
    V.$('btnExit').onclick = function () { V.call('exit'); };
    V.$('headName').onclick = function () {
      if (current && !chats[current].isGroup) V.call('showItemInfo', current, 0);
    };
    V.call('loadComplete');
  });
})();
