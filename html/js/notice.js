// Notice window: reads a notice ("show") or writes one ("create", a draft's
// "edit"): recipients from the organisation, title, body, attachments, send
// and drafts.
(function () {
  'use strict';
  var V = window.Vantro;
  var notice = null;       // the client's notice document
  var state = '';          // "show", "create" or "edit"
  var range = [];          // recipients: {type, id, name, parentpath}
  var suggested = [];      // a new notice's proposed recipients (the own unit)
  var attachments = [];    // {id, name, size, path, box, done}
  var maxFiles = 5;
  var sending = false, sendTimer = null;
  var downloading = null;  // {id, at}: the attachment being downloaded, its last report

  function status(key, error) {
    var s = V.$('status');
    s.textContent = key ? V.t(key) : '';
    s.className = 'grow small' + (error ? ' error' : key ? ' ok' : '');
  }
  function clean(t) { return V.text(t).trim(); }

  // ---- reading

  function showNotice(n) {
    V.$('title').textContent = V.text(n.title);
    V.$('sender').textContent = V.text(n.sendname) || V.text(n.sendid);
    V.$('sender').title = V.text(n.sendid);
    V.$('time').textContent = clean(n.time);
    V.$('rangeView').textContent = (n.rang || []).map(function (r) { return V.text(r.name || r.id); }).join(', ');
    // The body is the client's cleaned HTML; nothing else here is markup.
    var body = V.$('body');
    body.innerHTML = V.text(n.body);
    var links = body.querySelectorAll('a');
    for (var i = 0; i < links.length; i++) {
      links[i].title = links[i].getAttribute('href') || '';
      links[i].addEventListener('click', function (ev) { ev.preventDefault(); });
    }
    attachments = [];
    V.clear(V.$('files'));
    (n.file || []).forEach(function (f) {
      var a = { id: V.text(f.id), name: V.text(f.name), size: V.text(f.size), path: V.text(f.path) };
      a.box = V.fileBox({ name: a.name, size: sizeText(a.size) });
      a.box.el.setAttribute('data-file', a.id);
      attachments.push(a);
      V.$('files').appendChild(a.box.el);
      readActions(a);
    });
  }
  // Sizes of notice files are in whole KB.
  function sizeText(kb) { return V.sizeKB(kb); }
  function readActions(a) {
    var acts = [];
    if (a.path) {
      acts.push({ label: 'open', id: 'open', action: function () { V.call('openFile', 'open', a.path, a.id); } });
      acts.push({ label: 'open_folder', id: 'folder', action: function () { V.call('openFile', 'opendir', a.path, a.id); } });
    } else {
      acts.push({ label: 'download', id: 'download', action: function () { download(a); } });
    }
    acts.push({ label: 'notice_save_as', id: 'saveas', action: function () { V.call('saveAsFile', a.id, a.name, a.size); } });
    a.box.set({ actions: acts, state: a.path ? V.t('downloaded') : '' });
  }
  // One download at a time: the client ignores a second one meanwhile. A
  // failure is told only in the client's warning: a download silent for
  // a while no longer holds the next one back.
  function download(a) {
    if (downloading && downloading.id !== a.id && Date.now() - downloading.at < 30000) {
      V.alert(V.t('one_download'));
      return;
    }
    downloading = { id: a.id, at: Date.now() };
    a.box.set({ state: V.t('downloading'), percent: 0 });
    V.call('downloadFile', a.id, a.name, a.size);
  }
  V.on('JyObject_reSetLinkName', function (text) {
    attachments.forEach(function (a) {
      if (a.id !== text || !a.box) return;
      a.path = '';
      if (state === 'show') readActions(a);
      a.box.set({ state: V.t('file_missing'), error: true });
    });
  });

  // ---- writing

  function drawRange() {
    var box = V.$('range');
    V.clear(box);
    range.forEach(function (r) {
      var chip = V.el('span', 'chip', V.text(r.name || r.id));
      chip.setAttribute('data-id', r.id);
      var x = V.el('button', 'flat small', '×');
      x.type = 'button';
      x.title = V.t('remove');
      x.onclick = function () {
        range = range.filter(function (o) { return o !== r; });
        drawRange();
      };
      chip.appendChild(x);
      box.appendChild(chip);
    });
    if (!range.length) box.appendChild(V.el('span', 'muted small', V.t('no_recipients')));
    // The user's own unit is offered, never chosen for him: a notice to a
    // whole unit is sent only when he says so.
    suggested.forEach(function (r) {
      if (range.some(function (o) { return o.id === V.text(r.id); })) return;
      var b = V.el('button', 'flat small', '+ ' + V.text(r.name || r.id));
      b.type = 'button';
      b.setAttribute('data-suggest', V.text(r.id));
      b.title = V.t('add');
      b.onclick = function () { addRecipient(r); };
      box.appendChild(b);
    });
  }
  function addRecipient(r) {
    if (range.some(function (o) { return o.id === r.id; })) return;
    range.push({ type: V.text(r.type), id: V.text(r.id), name: V.text(r.name), parentpath: V.text(r.parentpath) });
    drawRange();
  }

  function drawFiles() {
    var done = attachments.length;
    V.$('fileCount').textContent = '(' + done + ' / ' + maxFiles + ')';
    V.$('btnAttach').disabled = done >= maxFiles || sending;
  }
  function editFile(a) {
    a.box = V.fileBox({ name: a.name, size: sizeText(a.size) });
    a.box.el.setAttribute('data-file', a.path || a.id);
    V.$('attachList').appendChild(a.box.el);
    a.box.set({
      state: a.done ? '' : V.t('uploading'),
      actions: [{ label: 'remove', id: 'remove', action: function () {
        attachments = attachments.filter(function (o) { return o !== a; });
        if (a.box.el.parentNode) a.box.el.parentNode.removeChild(a.box.el);
        drawFiles();
      } }],
    });
    if (a.done) a.box.set({ done: true });
  }
  function attach() {
    if (attachments.length >= maxFiles) return;
    // The client's file dialog; its own warnings say why a file is refused.
    V.call('openfile');
  }

  function fields() {
    var editor = V.$('editor');
    var body = editor.innerHTML;
    var files = attachments.filter(function (a) { return a.done && a.id; })
      .map(function (a) { return { name: a.name, id: a.id, size: a.size }; });
    return [V.$('titleInput').value.trim(), body, String(unescape(encodeURIComponent(body)).length),
            JSON.stringify({ ITEM: range }), JSON.stringify({ ITEM: files }), V.text(editor.innerText || editor.textContent)];
  }
  function busy(on) {
    sending = on;
    V.$('btnSend').disabled = on;
    V.$('btnDraft').disabled = on;
    drawFiles();
  }
  function send() {
    var f = fields();
    if (!range.length) { V.alert(V.t('no_recipients')); return; }
    if (!f[0]) { V.alert(V.t('no_title'), function () { V.$('titleInput').focus(); }); return; }
    if (V.call('getIsOnline') === 'false') { V.alert(V.t('not_online')); return; }
    if (V.text(V.call('getNoticePriv')) === 'no') { V.alert(V.t('no_notice_right')); return; }
    var go = function () {
      busy(true);
      status('sending');
      V.call('savenotice', f[0], f[1], f[2], f[3], f[4], f[5]);
      // A body upload that fails is told in the client's warning; the
      // user may send again after a while.
      clearTimeout(sendTimer);
      sendTimer = setTimeout(function () { if (sending) { busy(false); status('notice_no_answer', true); } }, 60000);
    };
    if (attachments.some(function (a) { return !a.done; })) V.confirm(V.t('uploads_pending'), go);
    else go();
  }
  function saveDraft() {
    var f = fields();
    status('saving');
    V.call('saveDraft', f[0], f[1], f[2], f[3], f[4], f[5]);
  }
  V.on('savenoticeResult', function (text) {
    var r = V.json(text) || {};
    if (r.ITEM === 'saveok') { status('draft_saved'); return; }
    clearTimeout(sendTimer);
    busy(false);
    if (r.ITEM === 'sendok') {
      status('notice_sent');
      V.$('btnSend').disabled = V.$('btnDraft').disabled = true;
      V.$('btnAttach').disabled = V.$('btnRange').disabled = true;
      V.$('titleInput').readOnly = true;
      V.$('editor').contentEditable = 'false';
    } else {
      status('send_failed', true);
    }
  });

  // Upload and download progress of this window's files.
  V.on('openfileResult', function (text) {
    var r = V.json(text) || {};
    var it = (r.ITEM || [])[0];
    if (!it) return;
    var finished = V.text(it.progress) === '100';
    if (r.STATE === 'UP') {
      var path = V.text(it.path);
      var a = attachments.filter(function (o) { return o.path === path; })[0];
      if (!a) {
        if (attachments.length >= maxFiles) return;
        a = { id: '', name: V.text(it.name), size: V.text(it.size), path: path, done: false };
        attachments.push(a);
        editFile(a);
        drawFiles();
      }
      if (finished) {
        a.id = V.text(it.id);
        a.size = V.text(it.size) || a.size;
        a.done = true;
        a.box.set({ done: true, state: '' });
      } else {
        a.box.set({ percent: it.progress });
      }
      return;
    }
    var id = V.text(it.id);
    attachments.forEach(function (d) {
      if (d.id !== id || !d.box) return;
      if (!finished) {
        if (downloading && downloading.id === id) downloading.at = Date.now();
        d.box.set({ percent: it.progress, state: V.t('downloading') });
        return;
      }
      d.path = V.text(it.path);
      if (downloading && downloading.id === id) downloading = null;
      d.box.set({ done: true });
      readActions(d);
    });
  });

  // ---- recipients picker: the organisation tree as the client gives it

  var picker = null;
  function pick() {
    var body = V.el('div', 'picker');
    var bar = V.el('div', 'tabs');
    bar.id = 'pickSource';
    var sources = [['getMyDept', 'my_dept'], ['getMyUnit', 'my_unit'], ['GetMyMainUnit', 'main_unit'],
                   ['getAllAccount', 'all_units']];
    // A company of several units mostly writes to all of them.
    if (V.text(V.call('getOaType')).toLowerCase() === 'group') sources.unshift(sources.pop());
    sources.forEach(function (s) {
      var b = V.el('button', '', V.t(s[1]));
      b.type = 'button';
      b.setAttribute('data-source', s[0]);
      b.onclick = function () { load(s[0]); };
      bar.appendChild(b);
    });
    body.appendChild(bar);
    var box = V.el('div', 'tree picktree');
    var ul = V.el('ul');
    ul.id = 'pickTree';
    box.appendChild(ul);
    body.appendChild(box);
    var people = V.call('GetIsSelectMember') === 'true';
    var tree = V.tree(ul, {
      key: function (d) { return d.type === 'Member' ? 'm:' + d.parent + ':' + d.id : d.id; },
      leaf: function (d) { return d.type === 'Member'; },
      draw: function (d, label) {
        label.appendChild(V.el('span', 'grow ellipsis', V.text(d.name)));
        var add = V.el('a', 'link small', V.t('add'));
        add.href = '#';
        add.setAttribute('data-add', d.id);
        add.onclick = function (ev) { ev.preventDefault(); ev.stopPropagation(); choose(d); };
        label.appendChild(add);
        if (d.type !== 'Member') {
          var all = V.el('a', 'link small', V.t('add_depts'));
          all.href = '#';
          all.setAttribute('data-all', d.id);
          all.onclick = function (ev) { ev.preventDefault(); ev.stopPropagation(); V.call('getAllDept', V.text(d.id)); };
          label.appendChild(all);
        }
      },
      load: function (d) { V.call('getDept', V.text(d.id)); },
      open: function (d) { choose(d); },
    });
    picker = { tree: tree, people: people, paths: {} };
    function load(op) {
      var tabs = bar.querySelectorAll('button');
      for (var i = 0; i < tabs.length; i++) tabs[i].classList.toggle('active', tabs[i].getAttribute('data-source') === op);
      tree.fill(null, []);
      if (op === 'getMyDept') V.call('getMyDept');
      else if (op === 'getMyUnit') V.call('getMyUnit');
      else if (op === 'GetMyMainUnit') V.call('GetMyMainUnit');
      else V.call('getAllAccount');
    }
    V.dialog({ title: 'choose_recipients', body: body, buttons: [{ label: 'ok', primary: true, id: 'pickOk' }],
               cancel: function () { picker = null; } });
    load(sources[0][0]);
  }
  // A unit or department is taken as the store has it now.
  function choose(d) {
    var parentpath = picker ? V.text(picker.paths[d.parent]) : '';
    if (d.type === 'Member') {
      addRecipient({ type: 'Staff', id: d.id, name: d.name, parentpath: parentpath });
      return;
    }
    var info = V.json(V.text(V.call('getUnitInfo', V.text(d.id)))) || {};
    var node = (info.value || [])[0];
    if (info.item === 'error' || !node) { V.alert(V.t('not_in_org')); return; }
    addRecipient({ type: node.type, id: node.id, name: node.name, parentpath: parentpath });
  }
  function fillPicker(text, root) {
    if (!picker) return;
    var o = V.json(text) || {};
    var parent = V.text(o.parent);
    picker.paths[parent] = V.text(o.parentpath);
    var rows = (o.value || []).filter(function (v) { return picker.people || v.type !== 'Member'; })
      .map(function (v) { return { name: v.name, type: v.type, id: V.text(v.id), path: v.path, parent: parent }; });
    rows.forEach(function (r) { if (r.type !== 'Member') picker.paths[r.id] = V.text(r.path); });
    picker.tree.fill(root ? null : parent, rows);
  }
  V.on('getMyDeptResult', function (t) { fillPicker(t, true); });
  V.on('getMyUnitResult', function (t) { fillPicker(t, true); });
  V.on('GetMyMainUnitResult', function (t) { fillPicker(t, true); });
  V.on('getAllAccountResult', function (t) { fillPicker(t, true); });
  V.on('getDeptResult', function (t) { fillPicker(t, false); });
  // "Every department below": each becomes a recipient.
  V.on('getAllDeptResult', function (t) {
    var o = V.json(t) || {};
    (o.value || []).forEach(function (v) {
      if (v.type !== 'Member') addRecipient({ type: v.type, id: v.id, name: v.name, parentpath: V.text(o.parentpath) });
    });
  });

  // ---- the document

  var gone = null;
  V.on('loadCompleteResult', function (text) {
    var doc = V.json(text) || {};
    var n = (doc.ITEM || [])[0];
    if (!n) return;
    clearTimeout(gone);
    notice = n;
    state = V.text(doc.STATE);
    maxFiles = Number(n.fileNumber) > 0 ? Number(n.fileNumber) : 5;
    V.show(V.$('loading'), false);
    var writing = state !== 'show';
    V.show(V.$('view'), !writing);
    V.show(V.$('edit'), writing);
    V.show(V.$('footer'), writing);
    V.$('wndTitle').textContent = V.t(state === 'create' ? 'new_notice' : state === 'edit' ? 'edit_notice' : 'notice');
    if (!writing) { showNotice(n); return; }
    range = [];
    suggested = [];
    if (state === 'create') suggested = (n.rang || []).filter(function (r) { return r && V.text(r.id); });
    else (n.rang || []).forEach(addRecipient);
    drawRange();
    V.$('titleInput').value = V.text(n.title);
    // A draft's own body, as the client gives it back.
    V.$('editor').innerHTML = V.text(n.body);
    V.clear(V.$('attachList'));
    attachments = (n.file || []).map(function (f) {
      return { id: V.text(f.id), name: V.text(f.name), size: V.text(f.size), path: V.text(f.path), done: true };
    });
    attachments.forEach(editFile);
    drawFiles();
    if (V.text(n.unserOnline) !== '3') status('not_online', true);
    V.$('titleInput').focus();
  });

  V.start('JSCallAsFunction', function () {
    V.$('btnExit').onclick = function () { V.call('exit'); };
    V.$('btnRange').onclick = pick;
    V.$('btnAttach').onclick = attach;
    V.$('btnSend').onclick = send;
    V.$('btnDraft').onclick = saveDraft;
    V.$('edit').onsubmit = function (ev) { ev.preventDefault(); };
    var cmds = document.querySelectorAll('.editor-bar [data-cmd]');
    for (var i = 0; i < cmds.length; i++) {
      (function (b) {
        b.onmousedown = function (ev) { ev.preventDefault(); };
        b.onclick = function () { if (document.execCommand) document.execCommand(b.getAttribute('data-cmd')); };
      })(cmds[i]);
    }
    drawRange();
    V.call('loadComplete');
    V.call('show');
    // A notice withdrawn or deleted meanwhile has no document.
    gone = setTimeout(function () {
      if (!notice) V.$('loading').textContent = V.t('notice_gone');
    }, 15000);
  });
})();
