// History window: stored conversations, OA messages, notices and mail, each
// a pane with its list on the left, a filter, pages, and removal.
(function () {
  'use strict';
  var V = window.Vantro;
  // Any non-empty upper time bound means "no upper bound" to the client
  // (an empty one matches nothing in the OA, notice and mail lists).
  var NO_UPPER = '1';
  var FROM_MAIN = 'OpenFromMain', FROM_LIST = 'OpenFromList';

  var me = { itemid: '' };
  var pane = 'paneChats';
  var pager, tabs;
  var maximised = false;
  var groupsOn = true;
  // The next recent list only refreshes the conversations (a mail opened
  // from the panel keeps its pane).
  var keepPane = false;
  // The account a mail opened from the panel belongs to.
  var paneWanted;

  function keyword() { return V.$('keyword').value.trim(); }
  // The lower time bound is compared as text with the stored times:
  // conversations store "2026/12/01 10:00:00", the OA, notice and mail
  // lists "2026-12-01 10:00:00".
  function since(slashed) {
    var d = V.$('since').value;
    return slashed ? d.replace(/-/g, '/') : d;
  }
  // The client says which conversations are a group's ("isgroup").
  function isGroup(c) { return !!c && V.text(c.isgroup) === '1'; }
  function count(o) { return Math.max(0, Number(o && o.pages) || 0); }
  function setTitle(text) { V.$('title').textContent = V.text(text); }

  // Which of the content areas shows: the messages, a list of records or one mail.
  function showArea(id) {
    ['messages', 'records', 'mailView'].forEach(function (a) { V.show(V.$(a), a === id); });
    V.show(V.$('pager'), id !== 'mailView');
  }
  function showEmpty(on) { V.show(V.$('empty'), on); }
  function headButtons(list) {
    ['btnChat', 'btnRemoveAll', 'btnWebMail'].forEach(function (b) { V.show(V.$(b), list.indexOf(b) >= 0); });
  }
  function link(label, id, fn) {
    var a = V.el('a', 'link', V.t(label));
    a.href = '#';
    a.setAttribute('data-action', id);
    a.onclick = function (ev) { ev.preventDefault(); ev.stopPropagation(); fn(); };
    return a;
  }

  // ================================================================ conversations
  var convs = null;        // V.list of the conversations
  var current = null;      // the conversation on show
  var chatPages = 0;
  var playing = '';        // the voice clip that plays

  function convMenu(c) {
    var entries = [];
    if (!isGroup(c) || groupsOn) {
      entries.push({ label: 'send_msg', id: 'chat', action: function () { V.call('openNewChatWnd', V.text(c.itemid)); } });
    }
    entries.push({ label: 'h_remove_history', id: 'removeAll', action: function () { removeConversation(c); } });
    return entries;
  }
  function openConv(c) {
    current = c;
    if (pane !== 'paneChats') return;
    setTitle(c.name || c.itemid);
    V.$('headInfo').textContent = V.text(c.itemid);
    headButtons(!isGroup(c) || groupsOn ? ['btnChat', 'btnRemoveAll'] : ['btnRemoveAll']);
    countChat();
  }
  function countChat() {
    if (!current) return;
    var jid = V.text(current.itemid);
    var r = V.msg(V.text(V.call(isGroup(current) ? 'getGroupHistoryCount' : 'getHistoryCount',
                                jid, since(true), NO_UPPER, keyword())))[0];
    chatPages = count(r);
    pager.set(chatPages, chatPages);
    loadChat(chatPages);   // the newest page first
  }
  function loadChat(n) {
    V.clear(V.$('messages'));
    showEmpty(chatPages === 0);
    if (!current || chatPages === 0) return;
    var jid = V.text(current.itemid);
    if (isGroup(current)) {
      // The group page is answered at once.
      showChat(V.text(V.call('getGroupHistoryRecords', jid, since(true), NO_UPPER, keyword(), n)));
    } else {
      V.call('getHistoryRecords', jid, since(true), NO_UPPER, keyword(), n);
    }
  }
  function showChat(text) {
    var conv = V.msg(text)[0];
    if (pane !== 'paneChats' || !conv || !current || V.text(conv.itemid) !== V.text(current.itemid)) return;
    var box = V.$('messages');
    V.clear(box);
    var body = Array.isArray(conv.body) ? conv.body : [];
    body.forEach(function (m) { box.appendChild(messageRow(m)); });
    showEmpty(!body.length);
    box.scrollTop = box.scrollHeight;
  }
  function messageRow(m) {
    var type = V.text(m.msgtype);
    var row;
    var mine = me.itemid !== '' && V.text(m.itemid) === me.itemid;
    if (type === 'system_group_msg' || type === 'cancel_file_re' || type === 'cancel_msg' ||
        type === 'filetrans_result') {
      row = V.el('div', 'sysmsg', V.text(m.content) || V.text(m.filename));
    } else if (V.text(m.msgstatus) === '2') {
      // A recalled message is a line of its own, its content gone.
      row = V.el('div', 'sysmsg', mine ? V.t('recalled_by_me') : V.text(m.name) + V.t('recalled_by'));
    } else {
      row = V.el('div', 'msg' + (mine ? ' mine' : ''));
      row.appendChild(V.avatar(m.photo, m.name));
      var col = V.el('div');
      col.appendChild(V.el('div', 'meta', V.text(m.name) + '  ' + V.text(m.time)));
      var bubble = V.el('div', 'bubble');
      if (type === 'image') bubble.appendChild(picture(m));
      else if (type === 'filetrans') bubble.appendChild(fileBox(m));
      else if (type === 'microtalk') bubble.appendChild(voice(m));
      else V.richText(bubble, m.content, function (url) { V.call('openLink', url); });
      col.appendChild(bubble);
      row.appendChild(col);
    }
    row.setAttribute('data-id', V.text(m.id));
    V.contextMenu(row, function () {
      return [{ label: 'remove', id: 'removeOne', action: function () { removeMessage(m); } }];
    });
    return row;
  }
  function picture(m) {
    var img = V.el('img', 'pic');
    img.src = V.fileUrl(m.filepath);
    img.alt = V.t('picture');
    img.onclick = function () { V.call('viewImage', V.text(m.fileid)); };
    return img;
  }
  function fileBox(m) {
    var id = V.text(m.fileid), state = V.text(m.filestate);
    var actions = [];
    // The file never came in states 0, -1, -2, 3 and -9 (offered, failed,
    // refused by the user, withdrawn by its sender): nothing to open.
    if (id && ['0', '-1', '-2', '3', '-9'].indexOf(state) < 0) {
      actions.push({ label: 'open', id: 'open', action: function () { V.call('openFileOrDis', id, '0'); } });
      actions.push({ label: 'open_folder', id: 'folder', action: function () { V.call('openFileOrDis', id, '1'); } });
    }
    var size = V.text(m.filesize);
    return V.fileBox({ name: m.filename, size: size ? size + ' KB' : '', actions: actions }).el;
  }
  function voice(m) {
    var id = V.text(m.fileid);
    var box = V.el('div', 'voice');
    var b = V.el('button', 'small');
    b.setAttribute('data-clip', id);
    b.onclick = function () {
      if (playing === id) V.call('StopAudio', id);
      else V.call('playAudio', id);
    };
    box.appendChild(b);
    box.appendChild(V.el('span', 'small muted', V.t('h_voice')));
    drawVoice(b);
    return box;
  }
  function drawVoice(b) {
    b.textContent = b.getAttribute('data-clip') === playing && playing ? '■ ' + V.t('h_stop') : '▶ ' + V.t('h_play');
  }
  function redrawVoices() {
    var list = document.querySelectorAll('[data-clip]');
    for (var i = 0; i < list.length; i++) drawVoice(list[i]);
  }

  function removeMessage(m) {
    if (!current) return;
    var jid = V.text(current.itemid);
    V.confirm(V.t('h_remove_one_ask'), function () {
      V.call(isGroup(current) ? 'removeOneGroupMsg' : 'removeOneChatMsg', jid, V.text(m.id));
    });
  }
  function removeConversation(c) {
    var jid = V.text(c.itemid);
    if (isGroup(c)) {
      V.confirm(V.t('h_remove_all_ask'), function () { V.call('removeGroupMsg', jid, ''); });
      return;
    }
    // The server forgets a conversation only from its feature level 9 on,
    // and only while the session is up.
    var server = V.call('hasRemoveMsgPriv') === 'true' && V.call('getIsOnline') === 'true';
    V.confirm(V.t('h_remove_all_ask'), function (alsoServer) {
      V.call('removePersonalMsg', jid, '', alsoServer ? 'true' : 'false');
    }, server ? { check: 'h_remove_server' } : {});
  }

  V.on('JyDialogObj_setCurrentUser', function (text) { me = V.msg(text)[0] || { itemid: '' }; });
  V.on('JyDialogObj_setRecentlyChatList', function (text) {
    var list = V.msg(text);
    convs.set(list);
    current = list.filter(function (c) { return c.isShow === 'yes'; })[0] || list[0] || null;
    if (keepPane) {
      keepPane = false;
      return;
    }
    tabs.show('paneChats');
  });
  V.on('JyObject_setHistoryMessage', showChat);
  // A member or group changed: {"MSG":[{"item", "optionType", "itemName", "itemPhoto"}]}.
  V.on('JyDialogObj_updateItemInfo', function (text) {
    V.msg(text).forEach(function (o) {
      var c = convs.get(o.item);
      if (!c || o.optionType === 'exit' || o.optionType === 'delete') return;
      if (o.itemName) c.name = o.itemName;
      if (o.itemPhoto !== undefined) c.photo = o.itemPhoto;
      convs.put(c);
      if (current === c && pane === 'paneChats') setTitle(c.name || c.itemid);
    });
  });
  // A removal done: {"MSG":[{"result", "type", "itemid", "msgid"}]}.
  V.on('JyObject_ResetImRecentlyResult', function (text) {
    var r = V.msg(text)[0];
    if (!r) return;
    if (r.result !== 'yes') V.alert(V.t('h_remove_failed'));
    if (pane === 'paneChats' && current && V.text(current.itemid) === V.text(r.itemid)) countChat();
  });
  V.on('JYAudio_setPlayStatus', function (text) {
    var s = V.msg(text)[0];
    if (!s) return;
    if (s.processType === 'playing') playing = V.text(s.audioID);
    else if (V.text(s.audioID) === playing || !s.audioID) playing = '';
    redrawVoices();
  });
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0];
    groupsOn = !o || V.text(o.msgType) !== 'no';
    if (pane === 'paneChats' && current) openConv(current);
  });

  // ================================================================ OA messages
  var oaTypes = null, oaType = 'all', oaPages = 0;
  var records = null;      // V.list of the OA, notice or mail rows on show

  function enterOa() {
    var types = V.msg(V.text(V.call('getOaMessageTypes')));
    oaTypes.set([{ typeid: 'all', name: V.t('all') }].concat(types.map(function (t) {
      return { typeid: V.text(t.typeid), name: V.t('h_oa_type') + ' ' + V.text(t.typeid) };
    })));
    oaTypes.select(oaTypes.get(oaType) ? oaType : 'all');
  }
  function countOa() {
    var r = V.msg(V.text(V.call('getOaMessageCount', '', since(), NO_UPPER, keyword(), V.$('readState').value,
                                oaType)))[0];
    oaPages = count(r);
    pager.set(1, oaPages);
    loadOa(1);
  }
  function loadOa(n) {
    var r = oaPages ? V.msg(V.text(V.call('getOaMessageRecords', '', since(), NO_UPPER, keyword(),
                                         V.$('readState').value, n, oaType)))[0] : null;
    var rows = r && Array.isArray(r.body) ? r.body : [];
    setRecords(rows.map(function (m) { m.kind = 'oa'; return m; }));
  }
  function openOa(m) {
    V.call('openMessageLink', V.text(m.itemid), V.text(m.messagelink));
    if (V.text(m.unreadmsg) === '0') {
      V.call('saveReadFlag', V.text(m.itemid));
      m.unreadmsg = '1';
      records.put(m);
    }
  }
  // The server marked an OA message read: {"MSG":{"ignroID", "ignrotype", "unreadCount"}}.
  V.on('JyObject_setIgnoreMessage', function (text) {
    var o = V.msg(text)[0];
    var m = o && records.get('oa|' + V.text(o.ignroID));
    if (m) {
      m.unreadmsg = '1';
      records.put(m);
    }
  });

  // ================================================================ notices
  var noticeKinds = null, noticeKind = '0', noticePages = 0, mayManage = false;
  var KIND_LABELS = { '0': 'h_received', '1': 'h_sent', '2': 'h_drafts' };

  function enterNotices() {
    // Withdrawing and drafts need the notice service and the right to send.
    mayManage = V.call('getNoticeMod') === 'true' && V.call('getNoticePriv') === 'true';
    var kinds = V.msg(V.text(V.call('getNoticeMessageTypes'))).map(function (k) {
      var id = V.text(k.typeid);
      return { typeid: id, name: V.t(KIND_LABELS[id] || 'all') };
    });
    noticeKinds.set(kinds);
    if (!noticeKinds.get(noticeKind)) noticeKind = '0';
    if (noticeKinds.get(noticeKind)) noticeKinds.select(noticeKind);
    else setRecords([]);
  }
  function countNotices() {
    var r = V.msg(V.text(V.call('getNoticeMessageCount', since(), NO_UPPER, keyword(), noticeKind)))[0];
    noticePages = count(r);
    pager.set(1, noticePages);
    loadNotices(1);
  }
  function loadNotices(n) {
    var r = noticePages ? V.msg(V.text(V.call('getNoticeMessageRecords', since(), NO_UPPER, keyword(), n,
                                              noticeKind)))[0] : null;
    var rows = r && Array.isArray(r.body) ? r.body : [];
    setRecords(rows.map(function (m) { m.kind = 'notice'; m.noticeKind = noticeKind; return m; }));
  }
  function noticeActions(m) {
    var id = V.text(m.itemid);
    // A draft opens in the editor.
    var acts = m.noticeKind === '2' ? [] : [{ label: 'open', id: 'open', action: function () { openNotice(m); } }];
    if (m.noticeKind === '1' && mayManage) {
      acts.push({ label: 'h_withdraw', id: 'withdraw', action: function () {
        V.confirm(V.t('h_withdraw_ask'), function () { V.call('cancelNotice', id); });
      } });
    }
    if (m.noticeKind === '2') {
      acts.push({ label: 'h_edit', id: 'edit', action: function () { V.call('editDraftNotice', id); } });
      acts.push({ label: 'remove', id: 'remove', action: function () {
        V.confirm(V.t('h_delete_draft_ask'), function () {
          V.call('deleteDraftNotice', id);
          records.remove('notice|' + id);
          showEmpty(!records.rows().length);
        });
      } });
    }
    return acts;
  }
  function openNotice(m) {
    if (m.noticeKind === '2') V.call('editDraftNotice', V.text(m.itemid));
    else V.call('showNoticeInfo', V.text(m.itemid));
  }
  V.on('JyNoticeObj_setCancelNoticeResult', function (text) {
    var o = V.msg(text)[0] || {};
    V.alert(V.t(o.result === 'success' ? 'h_withdrawn' : 'h_withdraw_failed'));
    if (pane === 'paneNotices') countNotices();
  });
  V.on('JyNoticeObj_setNoticeSendFinished', function () {
    if (pane === 'paneNotices') countNotices();
  });

  // ================================================================ mail
  var accounts = null, account = '';
  var openMail = null;         // the mail on show
  var deleting = '';           // the mail whose deletion was asked for
  var firstMailId = '';        // a mail of the account (its id names the account's address)

  function enterMail(wanted) {
    var list = V.msg(V.text(V.call('getMailAccount')));
    accounts.set(list);
    var pick = wanted !== undefined && accounts.get(wanted) ? wanted :
      (accounts.get(account) ? account : (list[0] ? V.text(list[0].mailAccountID) : ''));
    if (pick) accounts.select(pick);
    else setRecords([]);
  }
  function selectAccount(a) {
    account = V.text(a.mailAccountID);
    setTitle(a.alias || a.email);
    V.$('headInfo').textContent = V.text(a.email);
    fillSenders([]);
    V.call('getAllMailContacts', account);
    searchMail();
  }
  function searchMail() {
    firstMailId = '';
    pager.set(1, 1);
    V.call('getAllMailListCount', account, V.$('sender').value, since(), NO_UPPER, keyword());
    loadMail(1);
  }
  function loadMail(n) {
    V.call('openMailListInfo', account, V.$('sender').value, since(), NO_UPPER, keyword(), String(n));
  }
  function fillSenders(list) {
    var sel = V.$('sender');
    var was = sel.value;
    V.clear(sel);
    var all = V.el('option', '', V.t('h_all_senders'));
    all.value = '';
    sel.appendChild(all);
    list.forEach(function (c) {
      var o = V.el('option', '', person(c.name, c.email));
      o.value = V.text(c.email);
      sel.appendChild(o);
    });
    sel.value = was;
    if (sel.value !== was) sel.value = '';
  }
  function mailMenu(m) {
    return [
      { label: 'open', id: 'open', action: function () { V.call('openMailContent', V.text(m.mailId), FROM_LIST); } },
      { label: 'h_mark_read', id: 'read', disabled: V.text(m.readed) === '1', action: function () {
        V.call('markMailReaded', V.text(m.mailId));
        m.readed = '1';
        records.put(m);
      } },
      null,
      { label: 'remove', id: 'remove', action: function () { deleteMail(V.text(m.mailId)); } },
    ];
  }
  function deleteMail(id) {
    V.confirm(V.t('h_delete_mail_ask'), function (files) {
      deleting = id;
      V.call('deleteMailForMailid', id, files ? '1' : '0');
    }, { check: 'h_delete_attachments' });
  }
  // "Name <address>", or the one of them there is (an address may come
  // with its brackets).
  function person(name, address) {
    name = V.text(name).trim();
    address = V.text(address).trim().replace(/^<(.*)>$/, '$1');
    if (!address || address === name) return name;
    return name ? name + ' <' + address + '>' : address;
  }
  function showMail(o) {
    openMail = o;
    showArea('mailView');
    showEmpty(false);
    V.$('mailTitle').textContent = V.text(o.mailTitle);
    V.$('mailFrom').textContent = person(o.senderName, o.senderEmail);
    V.$('mailTo').textContent = person(o.receiverName, o.receiverEmail);
    V.$('mailDate').textContent = V.text(o.mailDate);
    // The body is the file the client wrote through its HTML cleaner; it
    // shows in a frame of its own, without scripts or the client's functions.
    setBody(V.fileUrl(o.mailContent));
    V.$('mailPrev').disabled = !o.prevMailid || o.prevMailid === '0';
    V.$('mailNext').disabled = !o.nextMailid || o.nextMailid === '0';
    var box = V.$('mailAttachments');
    V.clear(box);
    var atts = Array.isArray(o.MailAttachmentList) ? o.MailAttachmentList : [];
    atts.forEach(function (a) {
      var path = V.text(a.attLink);
      // The size comes written with its unit.
      var fb = V.fileBox({ name: a.attName, size: V.text(a.attSize), actions: [
        { label: 'open', id: 'open', action: function () { V.call('openFile', 'open', path); } },
        { label: 'open_folder', id: 'folder', action: function () { V.call('openFile', 'opendir', path); } },
      ] });
      fb.el.setAttribute('data-att', V.text(a.attName));
      box.appendChild(fb.el);
    });
    V.show(box, atts.length > 0);
    var row = records.get('mail|' + V.text(o.mailID));
    if (row) {
      row.readed = '1';
      records.put(row);
    }
    headButtons(['btnWebMail']);
  }
  // A new body gets a new frame: WebKit can lose a frame's navigation that
  // comes while its previous one (the blank page of a pane change) is still
  // under way, and the mail then shows empty.
  function setBody(url) {
    var old = V.$('mailBody');
    var want = url || 'about:blank';
    if (old.getAttribute('src') === want) return;
    var frame = old.cloneNode(false);
    frame.src = want;
    old.parentNode.replaceChild(frame, old);
  }
  function closeMail() {
    openMail = null;
    setBody('');
    showArea('records');
    showEmpty(!records.rows().length);
    headButtons(firstMailId ? ['btnWebMail'] : []);
  }

  V.on('JyMailObj_setMailListCount', function (text) {
    pager.set(pager.page(), count(V.msg(text)[0]));
  });
  V.on('JyMailObj_setMailListInfo', function (text) {
    if (pane !== 'paneMail') return;
    var rows = V.msg(text).map(function (m) {
      m.kind = 'mail';
      // The mail on show was read even if the list was read out before.
      if (openMail && V.text(m.mailId) === V.text(openMail.mailID)) m.readed = '1';
      return m;
    });
    if (rows[0] && !firstMailId) firstMailId = V.text(rows[0].mailId);
    setRecords(rows, !!openMail);
    if (!openMail) headButtons(firstMailId ? ['btnWebMail'] : []);
  });
  V.on('JyMailObj_setAllMailContacts', function (text) {
    fillSenders(V.msg(text).filter(function (c) { return V.text(c.mailAccountID) === account; }));
  });
  V.on('JyMailObj_setMailContent', function (text) {
    var o = V.msg(text)[0];
    if (!o || !o.mailID) return;
    if (pane !== 'paneMail') tabs.show('paneMail');
    showMail(o);
  });
  V.on('JyMailObj_setDeleteMailResult', function (text) {
    var o = V.msg(text)[0] || {};
    if (o.result !== '0') {
      V.alert(V.t('h_delete_failed'));
      return;
    }
    var id = deleting;
    deleting = '';
    if (openMail && V.text(openMail.mailID) === id) closeMail();
    records.remove('mail|' + id);
    if (pane === 'paneMail') searchMail();
  });
  // A mail opened from the main panel: {"MSG":{"mailAccountID", "senderID", "mailID"}}.
  V.on('JyMailObj_openMailForMain', function (text) {
    var o = V.msg(text)[0];
    if (!o || !o.mailID) return;
    keepPane = true;
    paneWanted = V.text(o.mailAccountID);
    tabs.show('paneMail');
    paneWanted = undefined;
    V.call('openMailContent', V.text(o.mailID), FROM_MAIN);
  });

  // ================================================================ records (OA, notices, mail)
  function recordKey(m) {
    return m.kind + '|' + V.text(m.kind === 'mail' ? m.mailId : m.itemid);
  }
  function drawRecord(m, li) {
    var unread = m.kind === 'mail' ? V.text(m.readed) === '0' :
      m.kind === 'oa' || m.noticeKind === '0' ? V.text(m.unreadmsg) === '0' : false;
    li.classList.toggle('unread', unread);
    li.appendChild(V.el('span', 'unreaddot' + (unread ? '' : ' read')));
    var mid = V.el('div', 'grow');
    var top = V.el('div', 'row');
    var title = m.kind === 'mail' ? m.mailTitle : m.content;
    top.appendChild(V.el('span', 'name ellipsis grow', V.text(title) || '—'));
    if (m.kind === 'mail' && m.hasAttachment === '1') top.appendChild(V.el('span', 'small muted', '📎'));
    top.appendChild(V.el('span', 'time', m.kind === 'mail' ? m.mailDate : m.datetime));
    mid.appendChild(top);
    mid.appendChild(V.el('div', 'line2 ellipsis', m.kind === 'mail' ? person(m.name, m.senderID) : V.text(m.fromname)));
    li.appendChild(mid);
    if (m.kind === 'notice') {
      var acts = V.el('span', 'acts');
      noticeActions(m).forEach(function (a) { acts.appendChild(link(a.label, a.id, a.action)); });
      li.appendChild(acts);
    }
  }
  function openRecord(m) {
    if (m.kind === 'oa') openOa(m);
    else if (m.kind === 'notice') openNotice(m);
    else V.call('openMailContent', V.text(m.mailId), FROM_LIST);
  }
  function recordMenu(m) {
    if (m.kind === 'mail') return mailMenu(m);
    if (m.kind === 'notice') return noticeActions(m);
    return [{ label: 'open', id: 'open', action: function () { openOa(m); } }];
  }
  // Rows of the pane on show; behind an open mail the list waits hidden.
  function setRecords(rows, behind) {
    records.set(rows);
    if (behind) return;
    showArea('records');
    showEmpty(!rows.length);
  }

  // ================================================================ panes
  function enterPane(id) {
    pane = id;
    V.closeMenu();
    openMail = null;
    setBody('');
    V.show(V.$('readState'), id === 'paneOa');
    V.show(V.$('sender'), id === 'paneMail');
    headButtons([]);
    V.$('headInfo').textContent = '';
    if (id === 'paneChats') {
      showArea('messages');
      setTitle('');
      if (current && convs.get(current.itemid)) convs.select(current.itemid);
      else {
        V.clear(V.$('messages'));
        pager.set(1, 0);
        showEmpty(true);
      }
      return;
    }
    records.set([]);
    showArea('records');
    showEmpty(false);
    pager.set(1, 0);
    if (id === 'paneOa') {
      setTitle(V.t('h_oa'));
      enterOa();
    } else if (id === 'paneNotices') {
      setTitle(V.t('h_notices'));
      enterNotices();
    } else {
      setTitle(V.t('h_mail'));
      enterMail(paneWanted);
    }
  }
  function search() {
    if (pane === 'paneChats') countChat();
    else if (pane === 'paneOa') countOa();
    else if (pane === 'paneNotices') countNotices();
    else if (account) {
      if (openMail) closeMail();
      searchMail();
    }
  }
  function onPage(n) {
    if (pane === 'paneChats') loadChat(n);
    else if (pane === 'paneOa') loadOa(n);
    else if (pane === 'paneNotices') loadNotices(n);
    else loadMail(n);
  }

  V.on('relogin', function () {
    me = { itemid: '' };
    current = null;
    convs.set([]);
    records.set([]);
    V.clear(V.$('messages'));
  });

  V.start('JSCallAsChatHistoryFunction', function () {
    document.body.setAttribute('data-skin', V.text(V.call('getskin')));
    groupsOn = V.text(V.call('getGroupStatus')) !== 'no';
    pager = V.pager(V.$('pager'), onPage);
    convs = V.list(V.$('paneChats'), {
      key: function (c) { return c.itemid; },
      draw: function (c, li) {
        li.setAttribute('data-jid', V.text(c.itemid));
        li.appendChild(V.avatar(c.photo, c.name));
        li.appendChild(V.el('span', 'ellipsis grow', c.name || c.itemid));
      },
      select: openConv,
      open: function (c) { if (!isGroup(c) || groupsOn) V.call('openNewChatWnd', V.text(c.itemid)); },
      menu: convMenu,
    });
    var kindList = function (ul, pick) {
      return V.list(ul, {
        key: function (k) { return k.typeid; },
        draw: function (k, li) { li.appendChild(V.el('span', 'ellipsis grow', k.name)); },
        select: pick,
      });
    };
    oaTypes = kindList(V.$('paneOa'), function (t) { oaType = V.text(t.typeid); countOa(); });
    noticeKinds = kindList(V.$('paneNotices'), function (k) { noticeKind = V.text(k.typeid); countNotices(); });
    accounts = V.list(V.$('paneMail'), {
      key: function (a) { return a.mailAccountID; },
      draw: function (a, li) {
        li.appendChild(V.el('span', 'ellipsis grow', a.alias || a.email));
        li.title = V.text(a.email);
      },
      select: selectAccount,
      empty: 'h_no_accounts',
    });
    records = V.list(V.$('records'), {
      key: recordKey, draw: drawRecord, open: openRecord, menu: recordMenu,
    });
    tabs = V.tabs(V.$('paneTabs'), enterPane);
    tabs.show('paneChats');

    V.$('filter').onsubmit = function (ev) { ev.preventDefault(); search(); };
    V.$('readState').onchange = search;
    V.$('sender').onchange = search;
    V.$('btnChat').onclick = function () { if (current) V.call('openNewChatWnd', V.text(current.itemid)); };
    V.$('btnRemoveAll').onclick = function () { if (current) removeConversation(current); };
    V.$('btnWebMail').onclick = function () {
      var id = openMail ? V.text(openMail.mailID) : firstMailId;
      if (id) V.call('openMailFirstPage', id);
    };
    V.$('mailBack').onclick = closeMail;
    V.$('mailPrev').onclick = function () { if (openMail) V.call('openMailContent', V.text(openMail.prevMailid), FROM_LIST); };
    V.$('mailNext').onclick = function () { if (openMail) V.call('openMailContent', V.text(openMail.nextMailid), FROM_LIST); };
    V.$('mailDelete').onclick = function () { if (openMail) deleteMail(V.text(openMail.mailID)); };
    V.$('btnMin').onclick = function () { V.call('minimize'); };
    V.$('btnMax').onclick = function () {
      maximised = !maximised;
      V.call(maximised ? 'maximum' : 'normalsize');
    };
    V.$('btnExit').onclick = function () {
      if (playing) V.call('StopAudio', playing);
      V.call('exit');
    };
    V.call('loadComplete');
  });
})();
