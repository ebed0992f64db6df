// The create-group window and the two member editors (one page, three
// windows): people are picked from the organisation tree or by name; the
// create window sends the new group, an editor the members added and
// removed (as temporary members in the temporary-member editor).
(function () {
  'use strict';
  var V = window.Vantro;
  var ANSWER_MS = 15000;   // the create window has no timer of its own
  var RETRY_MS = 1500;     // the directory may still be arriving
  var RETRIES = 40;

  var editing = false;     // an editor showing a group (else the create window)
  var createOpen = false;  // the create form is filled in and shown
  var temp = false;        // the temporary-member editor
  var creator = false;     // the user made the group shown (he alone may dissolve it)
  var groupId = '';
  var me = { id: '', name: '', unit: '' };
  var limit = 200;
  var original = {};       // editor: jid -> member as loaded
  var busy = false;        // a request is out
  var groupsOff = false;
  var answerTimer = null;
  var retryTimer = null;
  var tree, chosen, found;

  function status(key, cls, extra) {
    var s = V.$('status');
    s.textContent = key ? V.t(key) + (extra === undefined ? '' : ' ' + extra) : '';
    s.className = 'small grow' + (cls ? ' ' + cls : '');
  }
  function setBusy(on) {
    busy = on;
    if (answerTimer) { clearTimeout(answerTimer); answerTimer = null; }
    V.$('btnOk').disabled = on || groupsOff;
    V.$('btnDissolve').disabled = on || groupsOff;
  }

  // ---- chosen members
  function countText() {
    V.$('memberCount').textContent = chosen.rows().length + ' / ' + limit;
  }
  function isChosen(jid) { return chosen.get(jid) !== undefined; }
  function markTree(jid) {
    tree.each(function (n) { if (n.leaf && V.text(n.data.id) === jid) tree.update(n.key); });
  }
  function addMember(jid, name) {
    jid = V.text(jid);
    if (!jid || busy) return;
    if (isChosen(jid)) { chosen.select(jid); return; }
    if (chosen.rows().length >= limit) { status('too_many', 'error', limit); return; }
    var back = original[jid];
    chosen.put(back ? back : { id: jid, name: V.text(name) || jid, temp: temp ? '1' : '0', fixed: false });
    status('');
    countText();
    markTree(jid);
  }
  function removeMember(jid) {
    var m = chosen.get(jid);
    if (!m || m.fixed || busy) return;
    chosen.remove(jid);
    countText();
    markTree(jid);
  }
  function resetChosen(rows) {
    chosen.set(rows);
    countText();
    tree.each(function (n) { if (n.leaf) tree.update(n.key); });
  }

  // ---- the organisation tree (answers are immediate: JSON, "wait" or "")
  function entries(text) {
    var o = V.json(text);
    if (!o || !Array.isArray(o.value)) return null;
    // The group root is no place to pick people from.
    return o.value.filter(function (e) { return e && e.type !== 'group'; });
  }
  function wait(on) { V.show(V.$('orgWait'), on); }
  function retry(fn, tries) {
    if (retryTimer) clearTimeout(retryTimer);
    retryTimer = null;
    if (tries >= RETRIES) return;
    retryTimer = setTimeout(function () { retryTimer = null; fn(tries + 1); }, RETRY_MS);
  }
  function loadRoot(tries) {
    tries = tries || 0;
    var units = V.text(V.call('getOasType')) === '' ? null : entries(V.text(V.call('getAllAccount')));
    if (!units) { wait(true); retry(loadRoot, tries); return; }
    wait(false);
    tree.fill(null, units);
    // The user's own unit opens first.
    var own = units.length === 1 ? units[0] : null;
    if (!own && me.unit) {
      var mine = entries(V.text(V.call('unitInfo', me.unit)));
      if (mine && mine.length) own = units.filter(function (u) { return u.path === mine[0].path; })[0];
    }
    if (own) tree.toggle('n:' + own.path, true);
  }
  function loadChildren(data, tries) {
    tries = tries || 0;
    var key = 'n:' + data.path;
    var n = tree.node(key);
    if (!n || !n.open) return;
    var text = data.type === 'account' ? V.call('getFirstDept', V.text(data.path)) :
      V.call('getDept', V.text(data.path), V.text(data.id));
    var list = entries(V.text(text));
    if (!list) { wait(true); retry(function (t) { loadChildren(data, t); }, tries); return; }
    wait(false);
    list.forEach(function (e) { e.parent = data.path; });
    tree.fill(key, list);
  }

  function drawNode(e, label) {
    if (e.type === 'people') {
      var on = isChosen(V.text(e.id));
      label.appendChild(V.el('span', 'pick' + (on ? ' on' : ''), on ? '✓' : '+'));
      label.appendChild(V.el('span', 'ellipsis', e.name));
      label.parentNode.setAttribute('data-jid', V.text(e.id));
      return;
    }
    label.appendChild(V.el('span', 'ellipsis', e.name));
    if (Number(e.membercount)) label.appendChild(V.el('span', 'count', '(' + e.membercount + ')'));
    label.parentNode.setAttribute('data-path', V.text(e.path));
  }

  // ---- search by name
  var searchTimer = null;
  function search() {
    var kw = V.$('memberSearch').value.trim();
    V.show(V.$('orgPane'), kw === '');
    V.show(V.$('searchList'), kw !== '');
    if (kw === '') return;
    var people = V.msg(V.text(V.call('getMemberInfoWithLike', kw)));
    found.set(people.filter(function (p) { return p && p.id; }));
  }

  // ---- the window's modes
  function showMode() {
    V.show(V.$('createForm'), !editing);
    V.show(V.$('editHead'), editing);
    V.show(V.$('tempHint'), editing && temp);
    V.show(V.$('btnDissolve'), editing && !temp && creator);
    V.$('title').textContent = V.t(!editing ? 'new_group' : temp ? 'temp_members' : 'group_members');
    V.$('btnOk').textContent = V.t(editing ? 'save' : 'create');
  }
  function readSelf() {
    var o = V.msg(V.text(V.call('getUnitId')))[0] || {};
    me = { id: V.text(o.itemid), name: V.text(o.name), unit: V.text(o.unitid) };
    limit = Number(o.groupNum) || 200;
  }
  function clearPicker() {
    V.$('memberSearch').value = '';
    search();
    status('');
    setBusy(false);
  }
  // The create window opens: an empty form with the user as first member.
  function openCreate() {
    editing = false;
    createOpen = true;
    temp = false;
    groupId = '';
    original = {};
    readSelf();
    showMode();
    V.$('groupName').value = '';
    V.$('groupMood').value = '';
    V.$('groupPublic').checked = false;
    clearPicker();
    resetChosen(me.id ? [{ id: me.id, name: me.name || me.id, temp: '0', fixed: true }] : []);
    loadRoot();
  }
  // An editor shows a group's members.
  // Whether the user made the group the client describes.
  function madeByMe(o) { return V.text(o.creator) !== '' && V.text(o.creator) === V.text(o.itemID); }
  function memberRows(o) {
    return (o.groupMembersInfo || []).filter(function (m) { return m && m.memberID; }).map(function (m) {
      var isTempMember = V.text(m.isTemp) === '1';
      var row = { id: V.text(m.memberID), name: V.text(m.memberName) || V.text(m.memberID),
                  temp: isTempMember ? '1' : '0',
                  // Nobody removes himself here (he leaves the group); the
                  // temporary editor touches temporary members only.
                  fixed: V.text(m.memberID) === V.text(o.itemID) || (temp && !isTempMember) };
      return row;
    });
  }
  function openEditor(o, isTemp) {
    editing = true;
    createOpen = false;
    temp = isTemp;
    groupId = V.text(o.groupID);
    creator = madeByMe(o);
    readSelf();
    original = {};
    var rows = memberRows(o);
    rows.forEach(function (row) { original[row.id] = row; });
    showMode();
    V.$('groupTitle').textContent = V.text(o.groupName);
    clearPicker();
    resetChosen(rows);
    loadRoot();
  }

  function create() {
    var name = V.$('groupName').value.trim();
    if (!name) { status('need_group_name', 'error'); V.$('groupName').focus(); return; }
    var rows = chosen.rows();
    var members = rows.filter(function (m) { return m.id !== me.id; }).map(function (m) { return m.id; });
    setBusy(true);
    status('creating');
    V.call('createGroup', name, '4', rows.length, members.join(','), V.$('groupPublic').checked ? '1' : '0',
           V.$('groupMood').value.trim(), '');
    answerTimer = setTimeout(function () { setBusy(false); status('no_answer', 'error'); }, ANSWER_MS);
  }
  function saveMembers() {
    var now = {};
    chosen.rows().forEach(function (m) { now[m.id] = true; });
    var added = Object.keys(now).filter(function (id) { return !original[id]; });
    var removed = Object.keys(original).filter(function (id) { return !now[id]; });
    if (!added.length && !removed.length) { close('exit'); return; }
    setBusy(true);
    status('saving');
    // The editor hides once the server has answered.
    V.call(temp ? 'updateTempGroupMemberInfo' : 'updateGroupMemberInfo', groupId, added.join(','), removed.join(','));
    // The chat window learns the group has temporary members now.
    if (temp && added.length) V.call('hasTempGroupMember', groupId);
  }
  function dissolve() {
    V.confirm(V.t('dissolve_ask'), function () {
      setBusy(true);
      status('dissolving');
      V.call('dissolveGroup', groupId);
    });
  }

  function close(op) {
    createOpen = false;
    if (retryTimer) clearTimeout(retryTimer);
    retryTimer = null;
    V.call(op === 'exit' ? 'exit' : 'cancleGroupInfo');
  }

  // ---- what the client tells the page
  V.on('JyDialogObj_loadDataStart', function (text) {
    // Without a text: the create window opens. An editor names its group
    // (none yet when its page has just loaded); the members follow.
    if (text === '') { openCreate(); return; }
    var o = V.msg(text)[0];
    if (o && V.text(o.groupid) !== '') { groupId = V.text(o.groupid); status('loading'); }
  });
  // The members changed while the editor shows the group (someone left,
  // or the server's answer to the editor's refresh came): the list as it is
  // now, with the user's own additions and removals kept.
  function renewMembers(o) {
    var now = {};
    chosen.rows().forEach(function (m) { now[m.id] = m; });
    var added = Object.keys(now).filter(function (id) { return !original[id]; }).map(function (id) { return now[id]; });
    var removed = {};
    Object.keys(original).forEach(function (id) { if (!now[id]) removed[id] = true; });
    original = {};
    var rows = memberRows(o).filter(function (row) {
      original[row.id] = row;
      return !removed[row.id];
    });
    added.forEach(function (m) { if (!original[m.id]) rows.push(m); });
    creator = madeByMe(o);
    showMode();
    V.$('groupTitle').textContent = V.text(o.groupName);
    resetChosen(rows);
  }
  V.on('JyDialogObj_setGroupMemberInfo', function (text) {
    var all = V.json(text);
    var o = V.msg(all)[0];
    if (!o) return;
    if (all && V.text(all.RENEWED) === '1') {
      if (editing && !busy && V.text(o.groupID) === groupId) renewMembers(o);
      return;
    }
    openEditor(o, !!all && V.text(all.TEMP) === '1');
    V.call('wndShow');
  });
  // A request of this editor was refused by the server.
  V.on('JyDialogObj_setRequestResult', function (text) {
    var o = V.msg(text)[0] || {};
    if (V.text(o.groupID) !== groupId || !busy) return;
    setBusy(false);
    status('group_refused', 'error');
  });
  V.on('JyDialogObj_setNewGroupMember', function (text) {
    var m = V.msg(text)[0];
    if (!m) return;
    // Opened for one person (from a card or a chat): a fresh form.
    if (!createOpen) openCreate();
    addMember(m.memberID, m.memberName);
  });
  V.on('JyDialogObj_setCreateGroupMessage', function (text) {
    var o = V.msg(text)[0] || {};
    if (o.result === undefined) { openCreate(); return; }
    setBusy(false);
    switch (V.text(o.result)) {
      case '0':
        status('created', 'ok');
        close('exit');
        break;
      case '-2': status('no_group_right', 'error'); break;
      case '-3': status('create_not_allowed', 'error'); break;
      default: status('create_failed', 'error');
    }
  });
  V.on('JyObject_setTimeout', function () {
    setBusy(false);
    status('no_answer', 'error');
  });
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0] || {};
    groupsOff = V.text(o.msgType) === 'no';
    V.show(V.$('groupsOff'), groupsOff);
    setBusy(busy);
  });

  V.start('JSCallAsFunction', function () {
    document.body.setAttribute('data-skin', V.text(V.call('getskin')));
    tree = V.tree(V.$('orgTree'), {
      key: function (e) { return e.type === 'people' ? 'm:' + e.parent + ':' + e.id : 'n:' + e.path; },
      leaf: function (e) { return e.type === 'people'; },
      draw: drawNode,
      load: function (e) { loadChildren(e); },
      reload: true,
      click: function (e) {
        if (e.type !== 'people') return;
        if (isChosen(V.text(e.id))) removeMember(V.text(e.id));
        else addMember(e.id, e.name);
      },
    });
    found = V.list(V.$('searchList'), {
      key: function (p) { return p.id; },
      empty: 'no_result',
      draw: function (p, li) {
        li.setAttribute('data-jid', V.text(p.id));
        li.appendChild(V.avatar(p.photo, p.name));
        var mid = V.el('div', 'grow');
        mid.appendChild(V.el('div', 'name ellipsis', p.name));
        mid.appendChild(V.el('div', 'line2 ellipsis', p.postname));
        li.appendChild(mid);
      },
      select: function (p) { addMember(p.id, p.name); },
    });
    chosen = V.list(V.$('chosenList'), {
      key: function (m) { return m.id; },
      draw: function (m, li) {
        li.setAttribute('data-jid', m.id);
        li.appendChild(V.avatar('', m.name));
        li.appendChild(V.el('span', 'name ellipsis grow', m.name));
        if (m.temp === '1') li.appendChild(V.el('span', 'tag', V.t('temp_member')));
        if (!m.fixed) {
          var x = V.el('button', 'flat remove', '×');
          x.title = V.t('remove');
          x.onclick = function (ev) { ev.stopPropagation(); removeMember(m.id); };
          li.appendChild(x);
        }
      },
    });
    V.$('memberSearch').addEventListener('input', function () {
      if (searchTimer) clearTimeout(searchTimer);
      searchTimer = setTimeout(search, 250);
    });
    V.$('btnOk').onclick = function () { if (!busy) { if (editing) saveMembers(); else create(); } };
    V.$('btnDissolve').onclick = dissolve;
    V.$('btnCancel').onclick = function () { close('cancel'); };
    V.$('btnClose').onclick = function () { close('exit'); };
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    showMode();
    countText();
    V.call('loadComplete');
  });
})();
