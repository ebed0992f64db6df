// Chat window: open chats as tabs; messages with their menus (copy, recall,
// remove), pictures, files and voice clips with their transfers; paste and
// capture; the group panel (members, bulletin, shared files) and the
// chat's own history pane.
(function () {
  'use strict';
  var V = window.Vantro;
  var HISTORY_UPPER = '2099-12-31 23:59:59';  // "no upper bound" for counts and pages
  var me = { itemid: '', name: '' };
  var features = { remove: false, withdraw: false, temp: false, groups: true };
  var chats = {};        // jid -> chat (see ensureChat)
  var order = [];
  var current = '';
  var fileBoxes = {};    // web id, file id or server id -> file entry
  var pictures = {};     // web id, file id or server id -> picture entry
  var voices = {};       // clip id -> voice entry
  var uploads = {};      // web id -> what the offer needs once uploaded
  var groupFileRows = {};  // file id -> row of the shared files pane
  var saveAsGroup = {};  // file id -> group of a save-as under way
  var pending = [];      // pasted pictures waiting for "Send": {id, path, jid}
  var savingAs = {};     // file id -> file entry whose save dialog is open
  var fontStyle = '';
  var maximized = false;
  var side = '';         // the pane shown beside the messages ('' none)
  var photoAsked = {};

  var now = function () { return new Date().toTimeString().slice(0, 8); };
  // Now as the client stores times ("2024/05/06 07:08:09").
  var stampNow = function () {
    var d = new Date(), two = function (n) { return (n < 10 ? '0' : '') + n; };
    return d.getFullYear() + '/' + two(d.getMonth() + 1) + '/' + two(d.getDate()) + ' ' + now();
  };
  var isMine = function (m) { return me.itemid !== '' && V.text(m.itemid) === me.itemid; };
  var kb = function (size) { var n = Number(size); return V.text(size) === '' || !isFinite(n) ? size : n * 1024; };

  function chatOf(jid) { return chats[V.text(jid)]; }
  // Menu entries named by their label (data-menu), for keys and tests.
  function named(entries) {
    return entries.map(function (e) { if (e && !e.id) e.id = e.label; return e; });
  }
  function shownChat() { return chats[current]; }

  // A photo that does not load is fetched again, once a session.
  function avatar(photo, name, jid) {
    var box = V.avatar(photo, name);
    var img = box.querySelector('img');
    if (img && jid) {
      var drop = img.onerror;
      img.onerror = function () {
        if (drop) drop();
        if (photoAsked[jid]) return;
        photoAsked[jid] = true;
        V.call('loadPhotoError', V.text(jid), V.text(photo));
      };
    }
    return box;
  }

  // A font style as "size;bold;colour" ("14;1;#c62828"); only those values
  // ever reach a message's style.
  function applyFont(el, style) {
    var parts = V.text(style).split(';');
    var size = Number(parts[0]);
    if (size >= 10 && size <= 24) el.style.fontSize = size + 'px';
    if (parts[1] === '1') el.style.fontWeight = '600';
    if (/^#[0-9a-fA-F]{6}$/.test(parts[2] || '')) el.style.color = parts[2];
  }

  // ------------------------------------------------------------ tabs
  function ensureChat(head) {
    var jid = V.text(head.itemid);
    if (!jid) return null;
    var c = chats[jid];
    if (!c) {
      c = chats[jid] = { jid: jid, head: {}, box: V.el('div'), unread: 0, loaded: false, rows: {},
                         members: null, manager: '', hasTemp: false, bulletin: null };
      order.push(jid);
    }
    Object.keys(head).forEach(function (k) { if (k !== 'body') c.head[k] = head[k]; });
    // The client says whether a chat is a group's ("isgroup").
    c.isGroup = V.text(c.head.isgroup) === '1';
    renderTabs();
    return c;
  }
  function renderTabs() {
    var list = V.$('tabs');
    V.clear(list);
    order.forEach(function (jid) {
      var c = chats[jid];
      var li = V.el('li', jid === current ? 'selected' : '');
      li.setAttribute('data-jid', jid);
      li.appendChild(avatar(c.head.photo, c.head.name || jid, jid));
      if (!c.isGroup) li.appendChild(V.el('span', 'dot ' + V.statusWord(c.head.online)));
      li.appendChild(V.el('span', 'ellipsis grow', c.head.name || jid));
      if (c.unread) li.appendChild(V.el('span', 'badge', c.unread));
      var x = V.el('button', 'flat close', '×');
      x.title = V.t('close');
      x.onclick = function (ev) { ev.stopPropagation(); closeChat(jid); };
      li.appendChild(x);
      li.onclick = function () { select(jid); };
      V.contextMenu(li, function () {
        return named([{ label: 'close', action: function () { closeChat(jid); } },
                      features.remove ? { label: 'clear_history', action: function () { clearHistory(c); } } : null]);
      });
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
        c.rows = {};
        (info.body || []).forEach(function (m) { addMessage(c, m); });
        c.loaded = true;
      }
      // Offers not downloaded yet are not among the latest messages: each
      // takes its place among them, in the order they came.
      if (!c.isGroup) {
        V.msg(V.text(V.call('getAllNotDownFiles', jid))).forEach(function (o) {
          var f = fileBoxes[V.text(o.id)];
          if (f && f.c === c) return;
          var row = addMessage(c, { itemid: jid, name: c.head.name, photo: c.head.photo, msgtype: 'filetrans',
                                    fileid: o.id, msgid: o.id, id: o.rowid, filename: o.name, filesize: o.size,
                                    filestate: '0', time: V.text(o.time) || o.datetime });
          var at = Number(V.text(o.rowid));
          var later = [].find.call(c.box.querySelectorAll('.msg[data-rowid]'), function (r) {
            return Number(r.getAttribute('data-rowid')) > at;
          });
          if (row && later && V.text(o.rowid)) c.box.insertBefore(row, later);
        });
      }
    } else {
      V.call('setCurrentChat', jid);
    }
    showHead(c);
    var box = V.$('messages');
    V.clear(box);
    box.appendChild(c.box);
    scrollDown();
    V.show(V.$('btnGroup'), c.isGroup && features.groups);
    if (side) showSide(c.isGroup || side === 'paneHistory' ? side : '');
    renderTabs();
    renderPending();
    V.$('input').focus();
  }
  function closeChat(jid) {
    V.call('closeItemChat', jid);
    delete chats[jid];
    order = order.filter(function (j) { return j !== jid; });
    pending = pending.filter(function (p) { return p.jid !== jid; });
    if (!order.length) {
      exitWindow();
      return;
    }
    if (current === jid) select(order[0]);
    else renderTabs();
  }
  function clearHistory(c) {
    V.confirm(V.t('clear_confirm'), function (server) {
      if (c.isGroup) V.call('removeGroupMsg', c.jid, '', '');
      else V.call('removePersonalMsg', c.jid, '', server ? 'true' : '');
    }, { check: c.isGroup ? '' : 'also_server' });
  }
  function showHead(c) {
    var h = c.head;
    V.clear(V.$('headPhoto'));
    V.$('headPhoto').appendChild(avatar(h.photo, h.name, c.jid));
    V.$('headName').textContent = V.text(h.name || h.itemid);
    // Nobody's presence is known while the session is down.
    V.$('headDot').className = c.isGroup ? 'hidden' : 'dot ' + (linkDown ? 'unknown' : V.statusWord(h.online));
    V.$('headInfo').textContent = [h.departmentname || h.department, h.postname || h.position, h.sign]
      .filter(function (x) { return V.text(x) !== ''; }).join(' · ');
  }
  function scrollDown() { var b = V.$('messages'); b.scrollTop = b.scrollHeight; }

  // ------------------------------------------------------------ messages
  var SYSTEM = { system_group_msg: 1, update_nick: 1, filetrans_result: 1, cancel_file_re: 1 };
  function sysLine(text) { return V.el('div', 'sysmsg', text); }
  function systemText(m) {
    var type = V.text(m.msgtype);
    if (type === 'filetrans_result') {
      // The peer's answer to a file the user offered (kept with the chat).
      setFileState(fileBoxes[V.text(m.fileid)], V.text(m.filestate) === '4' ? 'accepted' : 'refused');
      return V.t(V.text(m.filestate) === '4' ? 'file_answer_4' : 'file_answer_5') + ': ' + V.text(m.filename);
    }
    if (type === 'cancel_file_re') {
      var ok = V.text(m.filestate) === '0';
      if (ok) setFileState(fileBoxes[V.text(m.fileid)], 'withdrawn_mine');
      return V.t(ok ? 'you_withdrew' : 'withdraw_failed') + ': ' + V.text(m.filename);
    }
    return V.text(m.content) || V.text(m.filename);
  }
  function recalledText(m) {
    return isMine(m) ? V.t('recalled_by_me') : V.text(m.name) + V.t('recalled_by');
  }
  // A message row; file, picture and voice entries register themselves so
  // that transfer reports and answers find them.
  function addMessage(c, m) {
    var type = V.text(m.msgtype);
    if (SYSTEM[type]) { c.box.appendChild(sysLine(systemText(m))); return null; }
    var msgid = V.text(m.msgid);
    if (V.text(m.msgstatus) === '2') { c.box.appendChild(sysLine(recalledText(m))); return null; }
    var mine = isMine(m);
    var row = V.el('div', 'msg' + (mine ? ' mine' : ''));
    if (msgid) row.setAttribute('data-msgid', msgid);
    if (m.id !== undefined) row.setAttribute('data-rowid', V.text(m.id));
    row.appendChild(avatar(m.photo, m.name, V.text(m.itemid)));
    var col = V.el('div', 'col');
    col.appendChild(V.el('div', 'meta', V.text(m.name) + '  ' + V.text(m.time)));
    var bubble = V.el('div', 'bubble');
    var entry = null;
    if (type === 'image') {
      entry = pictureMessage(c, m, mine, bubble);
    } else if (type === 'filetrans') {
      bubble.className += ' file';
      entry = fileMessage(c, m, mine, bubble);
    } else if (type === 'microtalk') {
      entry = voiceMessage(m, bubble);
    } else {
      V.richText(bubble, m.content, function (url) { V.call('openLink', url); });
      applyFont(bubble, m.fontstyle);
    }
    col.appendChild(bubble);
    if (mine && type !== 'filetrans') {
      var st = V.el('div');
      stateText(st, m.msgstatus !== undefined ? m.msgstatus : '');
      col.appendChild(st);
      if (V.text(m.msgstatus) === '-1' && type !== 'image') addResend(c, col, m);
    }
    row.appendChild(col);
    V.contextMenu(bubble, function () { return named(messageMenu(c, m, entry)); });
    // A message goes by the time it was sent: one delivered late (kept by
    // the server while the user was away) stands before those sent after it.
    var sent = V.text(m.sent);
    row.vantroSent = sent || stampNow();
    var before = null;
    if (sent) {
      for (var el = c.box.lastChild; el && el.vantroSent && el.vantroSent > sent; el = el.previousSibling) before = el;
    }
    c.box.insertBefore(row, before);
    if (msgid) c.rows[msgid] = row;
    row.vantroMsg = m;
    row.vantroChat = c;
    return row;
  }
  function stateText(el, status) {
    status = V.text(status);
    el.className = 'state small' + (status === '-1' ? ' failed' : ' muted');
    el.textContent = status === '-1' ? V.t('failed') : status === '1' ? V.t('read') :
      status === '0' ? V.t('sending') : '';
  }
  function addResend(c, col, m) {
    var again = V.el('button', 'flat small resend', V.t('resend'));
    again.onclick = function () {
      sendText(c, V.text(m.content), V.text(m.msgid));
      col.parentNode.remove();
    };
    col.appendChild(again);
  }
  function messageMenu(c, m, entry) {
    var type = V.text(m.msgtype), mine = isMine(m), msgid = V.text(m.msgid), fileid = V.text(m.fileid);
    var items = [];
    if (type === 'image') {
      var key = entry ? entry.key : fileid;
      items.push({ label: 'view_picture', action: function () { V.call('viewImage', key); } });
      items.push({ label: 'save_as', action: function () { V.call('saveAsImg', key); } });
      items.push({ label: 'copy_picture', action: function () { V.call('fileAddToClipboard', key); } });
      if (V.text(m.excelstr) === 'true') {
        items.push({ label: 'copy_text', action: function () { V.call('textAddToClipboard', 'img', key); } });
      }
    } else if (type === 'filetrans') {
      if (entry) items = items.concat(entry.actions());
    } else if (type === 'microtalk') {
      items.push({ label: 'play', action: function () { V.call('playAudio', fileid); } });
      items.push({ label: 'stop', action: function () { V.call('StopAudio', fileid); } });
    } else {
      items.push({ label: 'copy', action: function () { V.call('textAddToClipboard', 'chat', V.text(m.content)); } });
    }
    if (mine && type !== 'filetrans' && msgid) {
      items.push(null, { label: 'recall', action: function () { recall(c, entry ? entry.msgid() : msgid); } });
    }
    if (features.remove && m.id !== undefined) {
      items.push(null, { label: 'remove', action: function () {
        V.call(c.isGroup ? 'removeOneGroupMsg' : 'removeOneChatMsg', c.jid, V.text(m.id), '');
      } });
    }
    return items;
  }
  function recall(c, msgid) {
    // The server's feature level allows recalls, or the age does not.
    if (!features.recall) { V.alert(V.t('recall_not_allowed')); return; }
    if (V.text(V.call('IsCancleMsg', msgid)) !== 'true') { V.alert(V.t('recall_too_old')); return; }
    V.call('CancleMsg', msgid, V.text(c.head.name), me.name, c.jid);
  }
  // A message shown as a line of its own (recalled), in whatever chat holds it.
  function replaceMessage(msgid, text, jid) {
    var list = jid && chats[jid] ? [chats[jid]] : order.map(function (j) { return chats[j]; });
    list.forEach(function (c) {
      var row = c.rows[msgid];
      if (!row || !row.parentNode) return;
      row.parentNode.replaceChild(sysLine(text), row);
      delete c.rows[msgid];
    });
    // The chat's history pane shows the recall too.
    var shown = shownChat();
    if (side === 'paneHistory' && shown && historyPager) loadHistory(shown, historyPager.page());
  }

  // ------------------------------------------------------------ files
  // One file in a message: its box, its state and the actions that fit.
  function fileMessage(c, m, mine, bubble) {
    var f = { c: c, m: m, mine: mine, fileid: V.text(m.fileid), webid: V.text(m.webid), state: '' };
    f.box = V.fileBox({ name: m.filename, size: kb(m.filesize) });
    bubble.appendChild(f.box.el);
    f.msgid = function () { return V.text(f.m.msgid); };
    f.actions = function () { return fileActions(f); };
    if (f.fileid) fileBoxes[f.fileid] = f;
    if (f.webid) fileBoxes[f.webid] = f;
    var state = V.text(m.filestate);
    if (c.isGroup) setFileState(f, mine ? (state === '-2' ? 'upfailed' : 'shared') : 'groupfile');
    else if (mine) setFileState(f, state === '-2' || V.text(m.msgstatus) === '-1' ? 'upfailed' : state === '7' ? 'notAccepted' : 'sent');
    else setFileState(f, { '1': 'downloaded', '-1': 'downfailed', '3': 'refusedByMe', '-9': 'withdrawn' }[state] || 'offered');
    return f;
  }
  var FILE_STATES = {
    offered: [''], downloading: ['downloading'], downloaded: ['received_file'], downfailed: ['download_failed', 1],
    refusedByMe: ['you_refused'], withdrawn: ['withdrawn'], nodownload: ['no_download', 1],
    uploading: ['uploading'], sent: ['sent_file'], upfailed: ['upload_failed', 1], toolarge: ['file_too_large', 1],
    accepted: ['accepted'], refused: ['refused'], withdrawn_mine: ['you_withdrew'], notAccepted: ['not_accepted', 1],
    shared: ['group_file_shared'], groupfile: ['group_file_shared'],
  };
  function setFileState(f, state, note) {
    if (!f) return;
    f.state = state;
    var s = FILE_STATES[state] || [''];
    var text = s[0] ? V.t(s[0]) : '';
    if (note) text += note;
    var busy = state === 'downloading' || state === 'uploading';
    f.box.set({ state: text, error: !!s[1], actions: fileActions(f).filter(function (a) { return a && a.inBox; }),
                percent: busy ? 0 : null, done: !busy });
  }
  function fileActions(f) {
    var c = f.c, m = f.m, id = f.fileid, list = [];
    var act = function (label, action, inBox) { list.push({ label: label, id: label, action: action, inBox: inBox }); };
    var answer = function (ok) {
      V.call('sendFileMessage', id, 'answer', V.text(c.head.name), c.jid, ok ? 'OK' : 'NO',
             V.text(m.filename), V.text(m.filesize), '');
    };
    switch (f.state) {
      case 'offered':
        act('accept', function () {
          // The peer hears "accepted" only when a download started.
          if (V.text(V.call('downLoadFile', id)) === '-1') { setFileState(f, 'nodownload'); return; }
          answer(true);
          setFileState(f, 'downloading');
        }, true);
        act('refuse', function () { answer(false); setFileState(f, 'refusedByMe'); }, true);
        act('save_as', function () { saveFileAs(f, answer); }, true);
        break;
      case 'downfailed':
        act('retry', function () { V.call('reDownloadFile', id); setFileState(f, 'downloading'); }, true);
        act('save_as', function () { saveFileAs(f, null); }, true);
        break;
      case 'downloading':
        act('cancel', function () { V.call('cancleFile', 'Receive', id); }, true);
        break;
      case 'uploading':
        act('cancel', function () { V.call('cancleFile', 'Send', f.webid); }, true);
        break;
      case 'upfailed':
        if (id && id !== f.webid) {
          act('retry', function () {
            // The retry reports under the failed file's id: its success
            // offers the file as the first upload's would have.
            uploads[id] = { name: V.text(m.filename), size: V.text(m.filesize), jid: c.jid, peer: V.text(c.head.name) };
            V.call('reUploadFile', id);
            setFileState(f, 'uploading');
          }, true);
        }
        break;
      case 'groupfile':
        if (id) act('download', function () { V.call('downLoadGroupFile', id, c.jid, ''); setFileState(f, 'downloading'); }, true);
        act('shared_files', function () { showSide('paneFiles'); }, true);
        break;
      default:
        break;
    }
    if (f.state === 'downloaded' || (f.mine && f.state !== 'uploading' && id)) {
      act('open_file', function () { V.call('openFileOrDis', id, '0'); }, f.state === 'downloaded');
      act('open_folder', function () { V.call('openFileOrDis', id, '1'); }, true);
    }
    // Only while nobody took it: an accepted file is the peer's already.
    if (f.mine && !c.isGroup && f.state === 'sent' && features.withdraw) {
      act('withdraw', function () {
        V.call('rescindSendFile', c.jid, '', id, V.text(m.filename), V.text(m.filesize), V.text(c.head.name), me.name);
      }, true);
    }
    return list;
  }
  // "0": the save dialog opens. The client says where the file goes once
  // the user chose ("JyDialogObj_setSaveAsResult"), or that the dialog was
  // cancelled (no folder): only then is the peer told or the file left
  // offered as it was.
  function saveFileAs(f, answer) {
    if (V.text(V.call('saveAsFile', f.fileid, f.c.jid)) !== '0') { setFileState(f, 'nodownload'); return; }
    savingAs[f.fileid] = { f: f, answer: answer };
  }
  function transferReport(p) {
    var id = V.text(p.id), kind = V.text(p.type), dir = V.text(p.transtype), type = V.text(p.messageType);
    if (type === 'image') { pictureReport(p); return; }
    if (type === 'microtalk') { voiceReport(p); return; }
    var f = fileBoxes[id], row = groupFileRows[id];
    if (kind === 'PROGRESS') {
      if (f) f.box.set({ percent: p.content });
      if (row) row.state(V.t('downloading') + ' ' + V.text(p.content) + '%');
      return;
    }
    var ok = kind === 'RESULT';
    if (dir === 'UP') {
      var up = uploads[id];
      delete uploads[id];
      // The stored message now goes by the server's file id. An upload
      // whose tab was closed meanwhile is still offered.
      var server = V.text(p.serverid) || (f ? f.fileid : '');
      if (ok && up) V.call('sendFileMessage', id, 'send', up.peer, up.jid, 'OK', up.name, up.size, server);
      if (!f) return;
      f.fileid = server;
      f.m.msgid = f.fileid;
      if (f.fileid) fileBoxes[f.fileid] = f;
      if (!ok) { setFileState(f, 'upfailed'); return; }
      setFileState(f, f.c.isGroup ? 'shared' : 'sent');
      if (f.c.isGroup && side === 'paneFiles' && current === f.c.jid) loadGroupFiles(f.c);
      return;
    }
    if (row) row.done(ok);
    if (f) setFileState(f, ok ? 'downloaded' : V.text(p.content) === '-9' ? 'withdrawn' : 'downfailed');
  }

  // ------------------------------------------------------------ pictures
  function pictureMessage(c, m, mine, bubble) {
    var key = V.text(m.fileid || m.msgid);
    var p = { c: c, m: m, key: key, img: V.el('img', 'pic'), note: V.el('div', 'small muted') };
    p.msgid = function () { return V.text(p.m.msgid); };
    p.img.alt = V.t('picture');
    p.img.onclick = function () { V.call('viewImage', p.key); };
    p.img.onerror = function () { showPicture(p, ''); };
    // A picture that comes in grows the chat: the newest stays in view.
    p.img.onload = function () { if (c.jid === current) scrollDown(); };
    bubble.appendChild(p.img);
    bubble.appendChild(p.note);
    pictures[key] = p;
    var state = V.text(m.filestate);
    if (!mine && state === '-2') pictureFailed(p);
    else if (mine && (state === '-1' || V.text(m.msgstatus) === '-1')) pictureFailed(p);
    else showPicture(p, m.filepath);
    return p;
  }
  function showPicture(p, path) {
    var url = V.fileUrl(path);
    V.show(p.img, url !== '');
    if (url) { p.img.src = url; p.note.textContent = ''; }
    else if (!p.failed) p.note.textContent = V.t('picture_loading');
  }
  function pictureFailed(p) {
    p.failed = true;
    V.show(p.img, false);
    V.clear(p.note);
    p.note.appendChild(V.el('span', 'error', V.t(isMine(p.m) ? 'failed' : 'picture_failed') + ' '));
    var again = V.el('a', 'link', V.t(isMine(p.m) ? 'resend' : 'fetch_again'));
    again.href = '#';
    again.onclick = function (ev) {
      ev.preventDefault();
      p.failed = false;
      V.call(isMine(p.m) ? 'toUploadImage' : 'toAcceptImage', p.key);
      showPicture(p, isMine(p.m) ? p.m.filepath : '');
    };
    p.note.appendChild(again);
  }
  function pictureReport(r) {
    var p = pictures[V.text(r.id)], kind = V.text(r.type);
    if (!p) return;
    if (kind === 'PROGRESS') { if (!p.img.src) p.note.textContent = V.t('picture_loading') + ' ' + V.text(r.content) + '%'; return; }
    if (kind === 'FAILED') { pictureFailed(p); return; }
    if (V.text(r.transtype) === 'UP') {
      // The stored message now goes by the server's id.
      p.key = V.text(r.serverid) || p.key;
      p.m.msgid = p.key;
      pictures[p.key] = p;
      var row = p.c.rows[V.text(r.id)];
      if (row) { delete p.c.rows[V.text(r.id)]; p.c.rows[p.key] = row; row.setAttribute('data-msgid', p.key); }
    } else {
      showPicture(p, r.filepath);
    }
  }
  // A picture the client prepared (chosen, captured or pasted) is sent.
  function sendPicture(c, id, path) {
    if (!c || !id) return;
    V.call('sendImageMessage', id);
    addMessage(c, { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: 'image', filepath: path,
                    fileid: id, msgid: id, msgstatus: '0', time: now() });
    scrollDown();
  }

  // ------------------------------------------------------------ voice clips
  function voiceMessage(m, bubble) {
    var id = V.text(m.fileid);
    var v = { btn: V.el('button', 'flat small voice', '▶ ' + V.t('voice')), note: V.el('span', 'small muted') };
    v.btn.onclick = function () { V.call(v.playing ? 'StopAudio' : 'playAudio', id); if (v.playing) setVoice(v, false); };
    bubble.appendChild(v.btn);
    bubble.appendChild(v.note);
    voices[id] = v;
    return v;
  }
  function setVoice(v, playing) {
    v.playing = playing;
    v.btn.textContent = (playing ? '■ ' + V.t('stop') : '▶ ' + V.t('voice'));
    v.note.textContent = '';
  }
  function voiceReport(r) {
    var v = voices[V.text(r.id)];
    if (!v) return;
    if (V.text(r.type) === 'PROGRESS') v.note.textContent = ' ' + V.text(r.content) + '%';
    else if (V.text(r.type) === 'FAILED') v.note.textContent = ' ' + V.t('download_failed');
    else v.note.textContent = '';
  }

  // ------------------------------------------------------------ sending
  function sendText(c, text, oldId) {
    var type = c.isGroup ? 'groupchat' : 'chat';
    var id = V.text(V.call('sendMsgInfo', me.itemid, me.name, c.jid, V.text(c.head.name), type, text, '', oldId || '',
                           fontStyle));
    var failed = id === '' || id === '-1' || id === '0';
    addMessage(c, { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: type, content: text, time: now(),
                    msgid: failed ? oldId : id, msgstatus: failed ? '-1' : '0', fontstyle: fontStyle });
    scrollDown();
  }
  function send() {
    var c = shownChat(), text = V.$('input').value;
    if (!c) return;
    // The pictures pasted in this chat go with it; others wait in theirs.
    pending = pending.filter(function (p) {
      if (p.jid !== c.jid) return true;
      sendPicture(c, p.id, p.path);
      return false;
    });
    renderPending();
    if (!text.trim()) return;
    V.$('input').value = '';
    sendText(c, text, '');
  }
  function renderPending() {
    var box = V.$('pending');
    V.clear(box);
    var shown = pending.filter(function (p) { return p.jid === current; });
    shown.forEach(function (p) {
      var item = V.el('span', 'pending-pic');
      var img = V.el('img');
      img.src = V.fileUrl(p.path);
      img.alt = V.t('picture');
      item.appendChild(img);
      var x = V.el('button', 'flat small', '×');
      x.title = V.t('cancel');
      x.onclick = function () { pending = pending.filter(function (q) { return q !== p; }); renderPending(); };
      item.appendChild(x);
      box.appendChild(item);
    });
    V.show(box, shown.length > 0);
  }
  function chooseFont() {
    var parts = fontStyle.split(';');
    var body = V.el('div', 'font-form');
    var size = V.el('select');
    size.id = 'fontSize';
    ['12', '13', '14', '16', '18', '20'].forEach(function (s) {
      var o = V.el('option', '', s);
      o.value = s;
      size.appendChild(o);
    });
    size.value = parts[0] || '13';
    var bold = V.el('input');
    bold.type = 'checkbox';
    bold.checked = parts[1] === '1';
    var colour = V.el('select');
    [['#1f2933', 'colour_black'], ['#2f6fdb', 'colour_blue'], ['#c62828', 'colour_red'], ['#2e7d32', 'colour_green']]
      .forEach(function (c) { var o = V.el('option', '', V.t(c[1])); o.value = c[0]; colour.appendChild(o); });
    colour.value = /^#[0-9a-fA-F]{6}$/.test(parts[2] || '') ? parts[2] : '#1f2933';
    [['font_size', size], ['bold', bold], ['colour', colour]].forEach(function (r) {
      var l = V.el('label', 'field');
      l.appendChild(V.el('span', '', V.t(r[0])));
      l.appendChild(r[1]);
      body.appendChild(l);
    });
    V.dialog({ title: 'font', body: body, buttons: [{ label: 'ok', primary: true, action: function () {
      fontStyle = size.value + ';' + (bold.checked ? '1' : '0') + ';' + colour.value;
      V.call('setFontStyle', fontStyle);
      showFont();
    } }, { label: 'cancel' }] });
  }
  function showFont() {
    var input = V.$('input');
    input.removeAttribute('style');
    applyFont(input, fontStyle);
  }

  // ------------------------------------------------------------ the side panes
  function showSide(pane) {
    side = pane;
    var c = shownChat();
    V.show(V.$('side'), !!pane && !!c);
    if (!pane || !c) return;
    var buttons = V.$('sideTabs').querySelectorAll('[data-pane]');
    for (var i = 0; i < buttons.length; i++) {
      var p = buttons[i].getAttribute('data-pane');
      V.show(buttons[i], c.isGroup || p === 'paneHistory');
      buttons[i].classList.toggle('active', p === pane);
      V.show(V.$(p), p === pane);
    }
    if (pane === 'paneMembers') loadMembers(c);
    else if (pane === 'paneBulletin') { renderBulletin(c); V.call('getGroupButtetion', c.jid); }
    else if (pane === 'paneFiles') loadGroupFiles(c);
    else if (pane === 'paneHistory') loadHistory(c, 0);
  }

  // Members.
  function loadMembers(c) {
    V.$('memberFind').value = '';
    features.nick = V.text(V.call('getUpdateGroupNick')) === 'true';
    V.call('getGroupMembers', c.jid);
    if (c.members) renderMembers(c, c.members);
  }
  function renderMembers(c, list) {
    var ul = V.$('memberList');
    V.clear(ul);
    var mine = null;
    (c.members || []).forEach(function (g) { if (V.text(g.memberID) === me.itemid) mine = g; });
    list.forEach(function (g) {
      var id = V.text(g.memberID), temp = V.text(g.isTemp) === '1';
      var li = V.el('li');
      li.setAttribute('data-key', id);
      li.appendChild(V.el('span', 'dot ' + V.statusWord(g.onLine)));
      li.appendChild(V.el('span', 'ellipsis grow', V.text(g.memberName) || id));
      if (temp) li.appendChild(V.el('span', 'tag', V.t('temp')));
      if (id === V.text(g.manageID)) li.appendChild(V.el('span', 'tag', V.t('manager')));
      li.title = [g.postName, g.deptName].filter(function (x) { return V.text(x) !== ''; }).join(' · ');
      li.ondblclick = function () { if (id !== me.itemid) V.call('openNewChatWnd', id); };
      V.contextMenu(li, function () {
        return named([
          id !== me.itemid ? { label: 'chat_btn', action: function () { V.call('openNewChatWnd', id); } } : null,
          { label: 'show_card', action: function () { V.call('showItemInfo', id, 0); } },
          temp && features.temp && c.manager === me.itemid && id !== me.itemid ? { label: 'remove_temp', action: function () {
            V.call('removeGroupTempMember', c.jid, '0', '', id);
          } } : null,
        ]);
      });
      ul.appendChild(li);
    });
    if (!list.length) ul.appendChild(V.el('li', 'empty', V.t('no_result')));
    V.show(V.$('btnNick'), features.nick && features.groups);
    V.show(V.$('btnAddTemp'), features.temp && features.groups && c.manager === me.itemid);
    V.show(V.$('btnLeave'), !!mine && V.text(mine.isTemp) === '1');
  }
  function findMembers() {
    var c = shownChat(), kw = V.$('memberFind').value.trim();
    if (!c) return;
    if (!kw) { renderMembers(c, c.members || []); return; }
    renderMembers(c, V.msg(V.text(V.call('getGroupMemberInfoWithLike', c.jid, kw))));
  }

  // Bulletin.
  function renderBulletin(c) {
    var b = c.bulletin || {};
    V.$('bulletinText').textContent = V.text(b.content) || V.t('no_bulletin');
    V.$('bulletinMeta').textContent = [b.name, b.time].filter(function (x) { return V.text(x) !== ''; }).join(' · ');
    V.show(V.$('btnEditBulletin'), features.groups && c.manager === me.itemid);
  }
  function editBulletin() {
    var c = shownChat();
    if (!c) return;
    var b = c.bulletin || {};
    var text = V.el('textarea', 'bulletin-edit');
    text.id = 'bulletinInput';
    text.value = V.text(b.content);
    V.dialog({ title: 'edit_bulletin', body: text, buttons: [{ label: 'save', primary: true, id: 'bulletinSave', action: function () {
      if (!text.value.trim()) return false;
      V.call('addOrUpdateGroupBulletin', c.jid, text.value, V.text(b.noticeID));
      V.$('bulletinMeta').textContent = V.t('bulletin_saved');
      return true;
    } }, { label: 'cancel' }] });
  }

  // Shared files.
  function loadGroupFiles(c) {
    var kw = V.$('fileFind').value.trim();
    var answer = V.msg(V.text(V.call('getGroupFiles', c.jid, '', kw ? 'all' : '', kw)))[0] || {};
    var ul = V.$('groupFiles');
    V.clear(ul);
    groupFileRows = {};
    (answer.groupFiles || []).forEach(function (g) { ul.appendChild(groupFileRow(c, g)); });
    if (!ul.children.length) ul.appendChild(V.el('li', 'empty', V.t('no_files')));
  }
  function groupFileRow(c, g) {
    var id = V.text(g.fileId);
    var li = V.el('li', 'groupfile');
    li.setAttribute('data-key', id);
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'name ellipsis', g.fileName));
    mid.appendChild(V.el('div', 'line2 ellipsis', [V.size(kb(g.fileSize)), g.name, V.text(g.fileDate).slice(0, 16)]
      .filter(function (x) { return V.text(x) !== ''; }).join(' · ')));
    var note = V.el('div', 'line2 state');
    mid.appendChild(note);
    li.appendChild(mid);
    var row = { fileState: V.text(g.fileState) };
    row.state = function (text) { note.textContent = text; };
    row.done = function (ok) { row.fileState = ok ? '1' : row.fileState; note.textContent = V.t(ok ? 'downloaded' : 'download_failed'); };
    var download = function () { row.state(V.t('downloading')); V.call('downLoadGroupFile', id, c.jid, ''); };
    li.ondblclick = function () {
      if (row.fileState === '1') V.call('shotOffGroupMember', id, '0');
      else download();
    };
    V.contextMenu(li, function () {
      var done = row.fileState === '1', own = V.text(g.fromJid) === me.itemid || c.manager === me.itemid;
      return named([
        done ? null : { label: 'download', action: download },
        { label: 'save_as', action: function () { saveAsGroup[id] = c.jid; V.call('saveAsFile', id, c.jid); } },
        done ? { label: 'open_file', action: function () { V.call('shotOffGroupMember', id, '0'); } } : null,
        done ? { label: 'open_folder', action: function () { V.call('shotOffGroupMember', id, '1'); } } : null,
        null,
        own ? { label: 'remove', action: function () {
          V.confirm(V.t('delete_file_confirm'), function () { V.call('deleteGroupFile', id, c.jid); });
        } } : null,
      ]);
    });
    if (row.fileState === '1') note.textContent = V.t('downloaded');
    groupFileRows[id] = row;
    return li;
  }

  // The chat's own history: messages, files, pictures, OA messages (the
  // store's pages run oldest first: the last page is shown first).
  var historyPager = null;
  function fillHistoryKinds(c) {
    var select = V.$('historyKind'), was = select.value;
    V.clear(select);
    ['all', 'files', 'pictures', 'oa'].forEach(function (k) {
      if (c.isGroup && (k === 'files' || k === 'oa')) return;
      var o = V.el('option', '', V.t('history_' + k));
      o.value = k;
      select.appendChild(o);
    });
    select.value = select.querySelector('option[value="' + was + '"]') ? was : 'all';
  }
  function loadHistory(c, page) {
    fillHistoryKinds(c);
    var kind = V.$('historyKind').value, kw = V.$('historyFind').value.trim(), g = c.isGroup;
    var files = kind === 'files', pics = kind === 'pictures';
    var count = kind === 'oa' ? V.call('getOaMessageCount', '', '', HISTORY_UPPER, kw, '0')
      : V.call(files ? 'getFileHistoryCount'
               : pics ? (g ? 'getGroupImageHistoryCount' : 'getImageHistoryCount')
               : g ? 'getGroupHistoryCount' : 'getHistoryCount', c.jid, '', HISTORY_UPPER, kw);
    var pages = Number((V.msg(V.text(count))[0] || {}).pages) || 0;
    historyPager.set(page || pages || 1, pages || 1);
    var list = V.$('historyList');
    V.clear(list);
    if (!pages) { list.appendChild(V.el('div', 'empty', V.t('no_msg'))); return; }
    var n = historyPager.page();
    if (kind === 'oa') {
      var oa = V.msg(V.text(V.call('getOaMessageRecords', '', '', HISTORY_UPPER, kw, '0', n)))[0] || {};
      (oa.body || []).forEach(function (m) { list.appendChild(oaRow(m)); });
      return;
    }
    var answer = V.msg(V.text(V.call(files ? 'getFileHistoryRecords'
      : pics ? (g ? 'getGroupImageHistoryRecords' : 'getImageHistoryRecords')
      : g ? 'getGroupHistoryRecords' : 'getHistoryRecords', c.jid, '', HISTORY_UPPER, kw, n)))[0] || {};
    (answer.body || []).forEach(function (m) {
      // Pictures come in day groups.
      if (m.images) m.images.forEach(function (p) { list.appendChild(historyRow(p)); });
      else list.appendChild(historyRow(m));
    });
  }
  function historyRow(m) {
    var row = V.el('div', 'history-row');
    row.appendChild(V.el('div', 'meta', V.text(m.name) + '  ' + V.text(m.time)));
    var type = V.text(m.msgtype);
    if (V.text(m.msgstatus) === '2' && !SYSTEM[type]) {
      row.appendChild(V.el('div', 'muted', recalledText(m)));  // its content is gone
    } else if (type === 'image') {
      var img = V.el('img', 'pic small');
      img.src = V.fileUrl(m.filepath);
      img.alt = V.t('picture');
      img.onclick = function () { V.call('viewImage', V.text(m.fileid)); };
      row.appendChild(img);
    } else if (type === 'filetrans') {
      var a = V.el('a', 'link', V.text(m.filename));
      a.href = '#';
      a.onclick = function (ev) { ev.preventDefault(); V.call('openFileOrDis', V.text(m.fileid), '1'); };
      row.appendChild(a);
    } else if (SYSTEM[type]) {
      row.appendChild(V.el('div', 'muted', systemText(m)));
    } else {
      V.richText(row, m.content, function (url) { V.call('openLink', url); });
    }
    return row;
  }
  function oaRow(m) {
    var row = V.el('div', 'history-row oa' + (V.text(m.isread) === '0' ? ' unread' : ''));
    row.appendChild(V.el('div', 'meta', V.text(m.username) + '  ' + V.text(m.time)));
    var a = V.el('a', 'link', V.text(m.content));
    a.href = '#';
    a.onclick = function (ev) {
      ev.preventDefault();
      V.call('openMessageLink', V.text(m.itemid), V.text(m.messageUrl));
      V.call('saveReadFlag', V.text(m.itemid));
      row.classList.remove('unread');
    };
    row.appendChild(a);
    return row;
  }

  // ------------------------------------------------------------ finding people and groups
  function find() {
    var kw = V.$('find').value.trim(), ul = V.$('found');
    V.show(ul, kw !== '');
    V.show(V.$('tabs'), kw === '');
    V.clear(ul);
    if (!kw) return;
    var people = V.msg(V.text(V.call('getMemberInfoWithLike', kw))).map(function (p) {
      return { id: p.id, name: p.name, photo: p.photo, line: p.accountName, online: p.online };
    });
    var groups = V.msg(V.text(V.call('getGroupInfoWithLike', kw))).map(function (g) {
      return { id: g.id, name: g.name, photo: g.photo, line: g.position, group: true };
    });
    people.concat(groups).forEach(function (r) {
      var li = V.el('li');
      li.tabIndex = 0;
      li.appendChild(avatar(r.photo, r.name, V.text(r.id)));
      var mid = V.el('div', 'grow');
      mid.appendChild(V.el('div', 'name ellipsis', r.name));
      mid.appendChild(V.el('div', 'line2 ellipsis', r.line));
      li.appendChild(mid);
      var open = function () {
        V.$('find').value = '';
        find();
        V.call('openNewChatWnd', V.text(r.id));
      };
      li.ondblclick = open;
      li.onkeydown = function (ev) { if (ev.key === 'Enter') open(); };
      ul.appendChild(li);
    });
    if (!ul.children.length) ul.appendChild(V.el('li', 'empty', V.t('no_result')));
  }

  // ------------------------------------------------------------ closing
  function close() {
    var temps = order.filter(function (j) {
      var c = chats[j];
      return c.hasTemp || (c.members || []).some(function (g) { return V.text(g.isTemp) === '1'; });
    });
    if (!temps.length) { exitWindow(); return; }
    // Closing the window removes the temporary members (the client's exit).
    V.confirm(V.t('temp_close'), exitWindow);
  }
  // The window closes with its tabs: the client's open chats go with them.
  function exitWindow() {
    V.call('exit');
    reset();
  }

  // ------------------------------------------------------------ the client's calls
  function takeHead(text, focus) {
    var head = V.msg(text)[0];
    if (!head) return;
    var c = ensureChat(head);
    if (!c) return;
    if (focus || !current) select(V.text(head.itemid));
    else if (V.text(head.itemid) === current) showHead(c);
  }
  V.on('JyDialogObj_setNewMessageCount', function (text) { takeHead(text, true); });
  // A person's details once the directory knows them: the tab, where it is.
  V.on('JyDialogObj_setNewPersonalInfo', function (text) {
    var head = V.msg(text)[0], c = head && chatOf(head.itemid);
    if (!c) return;
    Object.keys(head).forEach(function (k) { if (k !== 'body') c.head[k] = head[k]; });
    renderTabs();
    if (c.jid === current) showHead(c);
  });
  V.on('JyDialogObj_setCurrentUser', function (text) {
    var u = V.msg(text)[0];
    if (!u) return;
    me = u;
    fontStyle = V.text(u.fontStyle);
    showFont();
    // "2": Ctrl+Enter sends; any other mode (the stored default is "0"): Enter.
    V.$('sendStyle').value = V.text(u.sendStyle) === '2' ? '2' : '1';
    features.remove = V.text(V.call('hasRemoveMsgPriv')) === 'true';
    features.withdraw = V.text(V.call('isRescindSendFile')) === 'true';
    features.recall = V.text(u.recall) === 'true';
    features.temp = V.text(V.call('GetIsShowGroupTemp')) === 'true';
  });
  V.on('JyDialogObj_setNewMessage', function (text) {
    V.msg(text).forEach(function (item) {
      // With no chat on show the window is closed: the message waits,
      // unread, in the main panel until the user opens its chat (making it
      // current here would mark it read).
      if (!chatOf(item.itemid) && !current) return;
      // A message names its chat only until the chat's header came.
      var c = chatOf(item.itemid) || ensureChat({ itemid: item.itemid, name: item.name, photo: item.photo,
                                                  sign: item.sign, online: item.online, msgtype: item.msgtype,
                                                  isgroup: item.isgroup });
      if (!c) return;
      if (!c.loaded && V.text(item.itemid) !== current) {
        countUnread(c);
        return;   // its messages come with the tab
      }
      (item.body || []).forEach(function (m) { addMessage(c, m); });
      if (V.text(item.itemid) === current) scrollDown();
      else countUnread(c);
    });
  });
  // A tab that is not shown has what came in unread: the client keeps the
  // same open chats (a tab a message opened is one of them) and sends each
  // tab's count as the store keeps it.
  function countUnread(c) {
    V.call('setUserUnReadMsgCount', c.jid, c.unread);
  }
  V.on('JyDialogObj_setChatState', function (text) {
    V.msg(text).forEach(function (o) {
      var c = chatOf(o.itemid);
      if (!c) return;
      c.unread = Number(o.count) || 0;
      if (V.text(o.name)) c.head.name = V.text(o.name);
      if (c.jid === current) showHead(c);
    });
    renderTabs();
  });
  V.on('JyDialogObj_updateMsgStatus', function (text) {
    V.msg(text).forEach(function (r) {
      order.forEach(function (j) {
        var row = chats[j].rows[V.text(r.msgid)];
        var st = row && row.querySelector('.state');
        if (!st) return;
        stateText(st, r.type);
        // A text that failed can be sent again at once.
        var m = row.vantroMsg;
        if (V.text(r.type) === '-1' && m && !row.querySelector('.resend') &&
            V.text(m.msgtype) !== 'image' && V.text(m.msgtype) !== 'filetrans') {
          m.msgstatus = '-1';
          addResend(row.vantroChat, st.parentNode, m);
        } else if (V.text(r.type) !== '-1') {
          // Its receipt came late: it arrived, nothing to send again.
          var again = row.querySelector('.resend');
          if (again) again.remove();
          if (m) m.msgstatus = V.text(r.type);
        }
      });
    });
  });
  // A person's presence changed: the chat's head and tab, and the member
  // lists of the groups the person is in.
  V.on('JyDialogObj_promptUserState', function (text) {
    V.msg(text).forEach(function (s) {
      var id = V.text(s.id);
      order.forEach(function (j) {
        (chats[j].members || []).forEach(function (g) { if (V.text(g.memberID) === id) g.onLine = s.status; });
      });
      var rows = V.$('memberList').querySelectorAll('li[data-key]');
      for (var i = 0; i < rows.length; i++) {
        var d = rows[i].querySelector('.dot');
        if (d && rows[i].getAttribute('data-key') === id) d.className = 'dot ' + V.statusWord(s.status);
      }
      var c = chatOf(s.id);
      if (!c) return;
      c.head.online = s.status;
      if (id === current) showHead(c);
      renderTabs();
    });
  });
  function reset() {
    chats = {};
    order = [];
    current = '';
    fileBoxes = {};
    pictures = {};
    voices = {};
    savingAs = {};
    pending = [];
    renderPending();
    V.clear(V.$('messages'));
    showSide('');
    renderTabs();
  }
  V.on('JyDialogObj_sendCloseWnd', reset);
  // A new session: uploads of the last one are not offered.
  V.on('relogin', function () {
    reset();
    uploads = {};
    me = { itemid: '', name: '' };
    V.show(V.$('linkNotice'), false);
    linkDown = false;
  });
  V.on('JyDialogObj_wndClose', close);
  V.on('JyDialogObj_setFocusWnd', function () { V.$('input').focus(); });
  var linkDown = false;
  V.on('JyDialogObj_userOutMsg', function (text) {
    var o = V.msg(text)[0] || {}, t = V.text(o.msgType);
    V.$('linkNotice').textContent = t === '2' ? V.t('server_shutdown') : V.t('link_lost');
    V.show(V.$('linkNotice'), t === '1' || t === '2');
    linkDown = t === '1' || t === '2';
    var shown = shownChat();
    if (shown) showHead(shown);
  });
  V.on('JyDialogObj_updateItemInfo', function (text) {
    V.msg(text).forEach(function (o) {
      var c = chatOf(o.item);
      if (!c) return;
      var kind = V.text(o.optionType);
      if (kind === 'update') {
        if (o.itemName !== undefined) c.head.name = o.itemName;
        if (o.itemMood !== undefined) c.head.sign = o.itemMood;
        if (o.itemPhoto !== undefined) c.head.photo = o.itemPhoto;
        renderTabs();
        if (c.jid === current) showHead(c);
      } else if (kind === 'delete' || kind === 'exit') {
        c.box.appendChild(sysLine(V.t(kind === 'exit' ? 'left_group' : 'item_deleted')));
        if (c.jid === current) scrollDown();
      }
    });
  });
  V.on('JyDialogObj_showHistoryWnd', function (text) {
    var o = V.msg(text)[0] || {};
    if (V.text(o.itemid) && V.text(o.itemid) !== current) return;
    showSide(V.text(o.option) === 'Show' ? 'paneHistory' : '');
  });
  V.on('JyDialogObj_sendImgResult', function (text) {
    var r = V.msg(text)[0];
    if (r) sendPicture(shownChat(), V.text(r.id), r.path);
  });
  V.on('JyDialogObj_sendCaptureCallBack', function (text) {
    var r = V.msg(text)[0];
    if (r) sendPicture(shownChat(), V.text(r.id), r.path);
  });
  V.on('JyDialogObj_setPasteContent', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    if (V.text(o.type) === 'image') {
      if (!o.imageid || !current) return;
      pending.push({ id: V.text(o.imageid), path: V.text(o.imagepath), jid: current });
      renderPending();
      return;
    }
    var input = V.$('input');
    input.setRangeText(V.text(o.content), input.selectionStart, input.selectionEnd, 'end');
  });
  V.on('JyDialogObj_draFileEnd', function (text) {
    V.msg(text).forEach(function (f) {
      // Each file shows in the chat it goes to.
      var c = f.itemid !== undefined ? chatOf(f.itemid) : shownChat();
      if (!c) return;
      var id = V.text(f.id), status = V.text(f.status);
      var row = addMessage(c, { itemid: me.itemid, name: me.name, photo: me.photo, msgtype: 'filetrans',
                                filename: f.name, filesize: f.size, webid: id, time: now() });
      var entry = fileBoxes[id];
      if (!row || !entry) return;
      if (status === '-1') { setFileState(entry, 'toolarge', ' ' + V.text(f.maxsize) + ' MB'); return; }
      setFileState(entry, 'uploading', status === '-2' ? ' (' + V.t('file_empty') + ')' : '');
      uploads[id] = { name: V.text(f.name), size: V.text(f.size), jid: c.jid, peer: V.text(c.head.name) };
      if (c.jid === current) scrollDown();
    });
  });
  V.on('JyDialogObj_setTransProcess', function (text) { V.msg(text).forEach(transferReport); });
  V.on('JyDialogObj_setFileResultMessage', function (text) {
    V.msg(text).forEach(function (r) {
      var state = V.text(r.filestate), ok = state === '4', not = state === '7';
      setFileState(fileBoxes[V.text(r.fileid)], ok ? 'accepted' : not ? 'notAccepted' : 'refused');
      var c = chatOf(r.itemid);
      // "7": nobody took the offer; the client says why.
      var said = not ? V.text(r.note) || V.t('not_accepted') : V.t(ok ? 'file_answer_4' : 'file_answer_5');
      if (c) c.box.appendChild(sysLine(said + ': ' + V.text(r.filename)));
      if (c && c.jid === current) scrollDown();
    });
  });
  V.on('JyDialogObj_setCancleMsgRe', function (text) {
    V.msg(text).forEach(function (r) {
      var status = V.text(r.status);
      if (status === '0') replaceMessage(V.text(r.msgid), V.t('recalled_by_me'), V.text(r.to));
      else V.alert(V.t(status === '2' ? 'recall_no_answer' : status === '3' ? 'recall_too_old' : 'recall_failed'));
    });
  });
  V.on('JyDialogObj_setCancleMsg', function (text) {
    V.msg(text).forEach(function (r) {
      replaceMessage(V.text(r.msgid), V.text(r.name) + V.t('recalled_by'), V.text(r.from));
    });
  });
  // A recall to a person whose client is no company client: it may still
  // show the message.
  V.on('JyDialogObj_setRecallNote', function (text) {
    V.msg(text).forEach(function (r) {
      var c = chatOf(r.itemid);
      if (!c) return;
      c.box.appendChild(sysLine(V.text(r.note)));
      if (c.jid === current) scrollDown();
    });
  });
  V.on('JyDialogObj_setCancleFile', function (text) {
    V.msg(text).forEach(function (r) { setFileState(fileBoxes[V.text(r.fileid)], 'withdrawn'); });
  });
  V.on('JYAudio_setPlayStatus', function (text) {
    var o = V.msg(text)[0] || {}, v = voices[V.text(o.audioID)];
    if (v) setVoice(v, V.text(o.processType) === 'playing');
  });
  V.on('JyObject_ResetImRecentlyResult', function (text) {
    var o = V.msg(text)[0] || {}, c = chatOf(o.itemid);
    if (V.text(o.result) !== 'yes') { V.alert(V.t('remove_failed')); return; }
    if (!c) return;
    var type = V.text(o.type);
    if (type === 'removePersonalMsg' || type === 'removeGroupMsg') {
      V.clear(c.box);
      c.rows = {};
      return;
    }
    var row = c.box.querySelector('[data-rowid="' + V.text(o.msgid).replace(/["\\]/g, '') + '"]');
    if (row) row.parentNode.removeChild(row);
  });

  // Group pieces.
  V.on('JyDialogObj_setGroupMemberInfo', function (text) {
    var m = V.msg(text)[0], c = m && chatOf(m.groupId);
    if (!c) return;
    c.members = m.groupmembers || [];
    c.members.forEach(function (g) { if (V.text(g.manageID)) c.manager = V.text(g.manageID); });
    if (c.jid === current && side === 'paneMembers' && !V.$('memberFind').value.trim()) renderMembers(c, c.members);
  });
  V.on('JyDialogObj_reloadGroupMember', function (text) {
    var c = chatOf((V.msg(text)[0] || {}).group);
    if (c && c.members) V.call('getGroupMembers', c.jid);
  });
  V.on('JyObject_hasTempMember', function (text) {
    var c = chatOf((V.msg(text)[0] || {}).groupID);
    if (!c) return;
    c.hasTemp = true;
    V.call('getGroupMembers', c.jid);
  });
  V.on('JyDialogObj_setGroupBulletin', function (text) {
    var b = V.msg(text)[0], c = b && chatOf(b.groupID);
    if (!c) return;
    c.bulletin = b;
    if (V.text(b.manageID)) c.manager = V.text(b.manageID);
    if (c.jid === current && side === 'paneBulletin') renderBulletin(c);
  });
  V.on('JyDialogObj_reloadGroupBulletion', function (text) {
    var c = chatOf((V.msg(text)[0] || {}).group);
    if (c && c.jid === current) V.call('getGroupButtetion', c.jid);
  });
  V.on('JyDialogObj_reloadGroupFile', function (text) {
    var c = chatOf((V.msg(text)[0] || {}).group);
    if (c && c.jid === current && side === 'paneFiles') loadGroupFiles(c);
  });
  V.on('JyDialogObj_setSaveAsResult', function (text) {
    V.msg(text).forEach(function (r) {
      var id = V.text(r.fileId), group = saveAsGroup[id], saving = savingAs[id];
      var chosen = V.text(r.filePath) !== '';
      delete saveAsGroup[id];
      delete savingAs[id];
      if (saving) {
        // Downloading where the user chose: the peer hears "accepted" now.
        if (!chosen) return;
        if (saving.answer) saving.answer(true);
        setFileState(saving.f, 'downloading');
        return;
      }
      if (!group || !chosen) return;
      if (groupFileRows[id]) groupFileRows[id].state(V.t('downloading'));
      V.call('downLoadGroupFile', id, group, 'saveas');
    });
  });
  V.on('JyDialogObj_CancelGroupFileDownload', function (text) {
    V.msg(text).forEach(function (r) {
      var row = groupFileRows[V.text(r.fileID)];
      if (row) row.state('');
      setFileState(fileBoxes[V.text(r.fileID)], 'groupfile');
    });
  });
  V.on('JyDialogObj_resetFileState', function (text) {
    V.msg(text).forEach(function (r) {
      var row = groupFileRows[V.text(r.fileID)];
      if (row) { row.fileState = V.text(r.fileState); row.state(''); }
    });
  });
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0] || {};
    features.groups = V.text(o.msgType) !== 'no';
    var c = shownChat();
    V.show(V.$('btnGroup'), !!c && c.isGroup && features.groups);
  });
  V.on('setGroupNickResult', function () { V.alert(V.t('nick_failed')); });

  // ------------------------------------------------------------ start
  V.start('JSCallAsChatFunction', function () {
    document.body.classList.add('skin-' + (V.text(V.call('getskin')).replace(/[^\w-]/g, '') || 'blue'));
    historyPager = V.pager(V.$('historyPager'), function (n) { var c = shownChat(); if (c) loadHistory(c, n); });
    V.$('btnSend').onclick = send;
    V.$('input').onkeydown = function (ev) {
      if (ev.key !== 'Enter') return;
      var ctrlMode = V.$('sendStyle').value === '2';
      if (ctrlMode ? ev.ctrlKey : !ev.ctrlKey && !ev.shiftKey) { ev.preventDefault(); send(); }
    };
    // The client reads the clipboard: text comes back as text, a picture
    // as a picture waiting for "Send", files as files to send.
    V.$('input').addEventListener('paste', function (ev) {
      if (!current) return;
      ev.preventDefault();
      V.call('startPaste');
    });
    V.$('sendStyle').onchange = function () { V.call('sendStyle', V.$('sendStyle').value); };
    V.$('btnFont').onclick = chooseFont;
    V.$('btnPicture').onclick = function () { if (current) V.call('openImage'); };
    V.$('btnCapture').onclick = function () { if (current) V.call('sendCapture'); };
    V.$('btnFile').onclick = function () { if (current) V.call('openFile', '', '', ''); };
    V.$('btnUpload').onclick = function () { if (current) V.call('openFile', '', '', ''); };
    V.$('btnHistory').onclick = function () {
      if (current) V.call('showHistoryWnd', side === 'paneHistory' ? 'Hide' : 'Show', current);
    };
    V.$('btnAllHistory').onclick = function () { if (current) V.call('showNewHistoryWnd', current, 0); };
    V.$('btnGroup').onclick = function () { showSide(side && side !== 'paneHistory' ? '' : 'paneMembers'); };
    var tabs = V.$('sideTabs').querySelectorAll('[data-pane]');
    for (var i = 0; i < tabs.length; i++) {
      (function (b) { b.onclick = function () { showSide(b.getAttribute('data-pane')); }; })(tabs[i]);
    }
    V.$('historyKind').onchange = function () { var c = shownChat(); if (c) loadHistory(c, 0); };
    V.$('historyFind').onkeydown = function (ev) {
      if (ev.key === 'Enter') { var c = shownChat(); if (c) loadHistory(c, 0); }
    };
    V.$('memberFind').oninput = findMembers;
    V.$('fileFind').onkeydown = function (ev) {
      if (ev.key === 'Enter') { var c = shownChat(); if (c) loadGroupFiles(c); }
    };
    V.$('btnNick').onclick = function () {
      var c = shownChat();
      if (c) V.prompt('my_nick', me.name, function (v) {
        if (!v.trim()) return false;
        V.call('setGroupNick', c.jid, v.trim());
        return true;
      }, { maxLength: 30 });
    };
    V.$('btnAddTemp').onclick = function () { if (current) V.call('showUpdateGroupTempMemberInfoWnd', current); };
    V.$('btnLeave').onclick = function () {
      var c = shownChat();
      if (c) V.confirm(V.t('leave_confirm'), function () { V.call('removeGroupTempMember', c.jid, '2', me.itemid, ''); });
    };
    V.$('btnEditBulletin').onclick = editBulletin;
    V.$('find').oninput = find;
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    V.$('btnMax').onclick = function () {
      maximized = !maximized;
      V.call(maximized ? 'wndMax' : 'wndNormal');
    };
    V.$('btnExit').onclick = close;
    var name = V.$('headName');
    name.onmouseenter = function () { var c = shownChat(); if (c && !c.isGroup) V.call('showItemInfo', c.jid, 0); };
    name.onmouseleave = function () { var c = shownChat(); if (c && !c.isGroup) V.call('hideItemInfo'); };
    V.call('loadComplete');
  });
})();
