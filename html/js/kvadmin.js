// Administrator console: notice senders, group settings, locked accounts,
// OA authentication and the administrator's password. Requests go to the
// server through the client; each answer comes back as a "...Result" call
// and is shown in the status line.
(function () {
  'use strict';
  var V = window.Vantro;
  var RETRY_MS = 1500, RETRIES = 40;

  var units = {};        // unit id -> name, for the scope of a notice sender
  var accounts = [];     // the notice senders the server holds
  var members = [];      // the people who may create groups: {memberid, jid, name}
  var sup = null;        // the group manager: {memberid, jid, name} or null
  var noticeList, memberList, lockedList;

  function status(key, cls) {
    var s = V.$('status');
    s.textContent = key ? V.t(key) : '';
    s.className = 'small' + (cls ? ' ' + cls : '');
  }
  function sent() { status('request_sent'); }
  // {"ITEM": "ok"} or {"ITEM": "error"} (with more members for some).
  function accepted(text) {
    var o = V.json(V.text(text));
    var ok = !!o && o.ITEM === 'ok';
    status(ok ? 'done_ok' : 'done_error', ok ? 'ok' : 'error');
    return ok;
  }
  // How the page names a person to the client: the JID where it has one
  // (the client looks the member id up in the directory), else the member
  // id the server gave.
  function personOf(m) { return V.text(m.jid) || V.text(m.memberid); }
  function button(label, action, name) {
    var b = V.el('button', 'flat small', V.t(label));
    if (name) b.setAttribute('data-action', name);
    b.onclick = function (ev) { ev.stopPropagation(); action(); };
    return b;
  }
  function selectValue(select, value) {
    value = V.text(value);
    var known = [].some.call(select.options, function (o) { return o.value === value; });
    if (!known) {
      var o = V.el('option', '', value);
      o.value = value;
      select.appendChild(o);
    }
    select.value = value;
  }

  // ---- people by name: a field with the matches under it
  function personField(inputId, foundId, onPick) {
    var input = V.$(inputId), found = V.$(foundId), timer = null, picked = null;
    var list = V.list(found, {
      key: function (p) { return p.id; },
      draw: function (p, li) {
        li.appendChild(V.el('span', 'name ellipsis', p.name));
        li.appendChild(V.el('span', 'muted small ellipsis grow', p.id));
        li.addEventListener('click', function () { pick({ jid: V.text(p.id), name: V.text(p.name) }); });
      },
    });
    function pick(p) {
      picked = p;
      input.value = p.name || p.jid;
      V.show(found, false);
      if (onPick) onPick(p);
    }
    function search() {
      var kw = input.value.trim();
      var people = kw ? V.msg(V.text(V.call('getMemberInfoWithLike', kw))).filter(function (p) { return p && p.id; }) : [];
      list.set(people.slice(0, 20));
      V.show(found, people.length > 0);
    }
    input.addEventListener('input', function () {
      picked = null;
      if (timer) clearTimeout(timer);
      timer = setTimeout(search, 250);
    });
    input.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      var first = list.rows()[0];
      if (first && !found.classList.contains('hidden')) pick({ jid: V.text(first.id), name: V.text(first.name) });
      else if (input.value.trim()) pick({ jid: input.value.trim(), name: input.value.trim() });
    });
    input.addEventListener('blur', function () { setTimeout(function () { V.show(found, false); }, 200); });
    return {
      // The person picked, else the account typed.
      value: function () {
        if (picked) return picked;
        var t = input.value.trim();
        return t ? { jid: t, name: t } : null;
      },
      clear: function () { picked = null; input.value = ''; list.set([]); V.show(found, false); },
    };
  }

  // ---- the organisation (answers are immediate: JSON, "wait" or "")
  function entries(text) {
    var o = V.json(V.text(text));
    return o && Array.isArray(o.value) ? o.value.filter(function (e) { return e && e.type !== 'group'; }) : null;
  }
  // The units a notice sender's scope may name, once the directory has them.
  function loadUnits() {
    var list = V.text(V.call('getOasType')) === '' ? null : entries(V.call('getAllAccount'));
    if (!list) return;
    units = {};
    var select = V.$('noticeRange'), keep = select.value;
    V.clear(select);
    var all = V.el('option', '', V.t('whole_org'));
    all.value = 'all';
    select.appendChild(all);
    list.forEach(function (u) {
      units[V.text(u.id)] = V.text(u.name);
      var o = V.el('option', '', u.name);
      o.value = V.text(u.id);
      select.appendChild(o);
    });
    if (keep) selectValue(select, keep);
    if (noticeList) noticeList.render();
  }
  function watchOrg() {
    var ready = V.call('getOrgIsUpdateOk') === 'true';
    V.show(V.$('orgWait'), !ready);
    if (ready) loadUnits();
    else setTimeout(watchOrg, 5000);
  }

  // A dialog with the organisation tree; the people ticked go to done(list).
  function chooseFromOrg(done) {
    var chosen = {};
    var ul = V.el('ul', 'tree orgpick');
    var tree = V.tree(ul, {
      key: function (e) { return e.type === 'people' ? 'p:' + e.id : 'n:' + e.path; },
      leaf: function (e) { return e.type === 'people'; },
      draw: function (e, label) {
        if (e.type === 'people') {
          var box = V.el('input');
          box.type = 'checkbox';
          box.checked = !!chosen[e.id];
          box.onclick = function (ev) { ev.stopPropagation(); };
          box.onchange = function () {
            if (box.checked) chosen[e.id] = { jid: V.text(e.id), name: V.text(e.name) };
            else delete chosen[e.id];
          };
          label.appendChild(box);
        }
        label.appendChild(V.el('span', 'ellipsis', e.name));
        if (Number(e.membercount)) label.appendChild(V.el('span', 'count', '(' + e.membercount + ')'));
      },
      load: function (e) { children(e, 0); },
    });
    function children(e, tries) {
      var text = e.type === 'account' ? V.call('getFirstDept', V.text(e.path)) :
        V.call('getDept', V.text(e.path), V.text(e.id));
      var list = entries(text);
      if (!list) {
        if (tries < RETRIES) setTimeout(function () { children(e, tries + 1); }, RETRY_MS);
        return;
      }
      tree.fill('n:' + e.path, list);
    }
    function root(tries) {
      var list = V.text(V.call('getOasType')) === '' ? null : entries(V.call('getAllAccount'));
      if (!list) {
        if (tries < RETRIES) setTimeout(function () { root(tries + 1); }, RETRY_MS);
        return;
      }
      tree.fill(null, list);
      // The console's own unit opens first.
      var own = V.msg(V.text(V.call('getUnitId')))[0] || {};
      var unit = entries(V.call('unitInfo', V.text(own.unitid)));
      if (unit && unit.length && tree.node('n:' + unit[0].path)) tree.toggle('n:' + unit[0].path, true);
    }
    root(0);
    V.dialog({
      title: 'from_org', body: ul,
      buttons: [{ label: 'add_chosen', primary: true, id: 'btnChosen', action: function () {
        var people = Object.keys(chosen).map(function (k) { return chosen[k]; });
        if (!people.length) { status('nobody_chosen', 'error'); return false; }
        done(people);
      } }, { label: 'cancel' }],
    });
  }

  // ---- notice senders
  function limits() {
    return { range: V.$('noticeRange').value || 'all', files: V.$('noticeFiles').value.trim() || '0',
             size: V.$('noticeSize').value.trim() || '0' };
  }
  function drawAccount(a, li) {
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'name ellipsis', V.text(a.name) || V.text(a.memberid)));
    mid.appendChild(V.el('div', 'line2 ellipsis', V.text(a.jid)));
    li.appendChild(mid);
    var range = V.text(a.range);
    li.appendChild(V.el('span', 'small ellipsis scopecol', range === 'all' ? V.t('whole_org') : units[range] || range));
    li.appendChild(V.el('span', 'small muted', V.text(a.filenum) + ' × ' + V.text(a.filesize) + ' MB'));
    li.appendChild(button('remove', function () {
      V.confirm(V.t('remove_sender_ask'), function () {
        V.call('delNoticeAcc', V.text(a.memberid));
        sent();
      });
    }, 'remove'));
  }
  function refreshAccounts() { V.call('getAllNoticeAcc'); }
  V.on('getAllNoticeAccResult', function (text) {
    var o = V.json(text) || {};
    accounts = Array.isArray(o.ITEM) ? o.ITEM.filter(function (a) { return a && a.memberid; }) : [];
    noticeList.set(accounts);
  });
  V.on('addNoticeAccResult', function (text) { if (accepted(text)) refreshAccounts(); });
  V.on('delNoticeAccResult', function (text) { if (accepted(text)) refreshAccounts(); });
  V.on('saveAllNoticeAccResult', function (text) {
    accepted(text);
    refreshAccounts();
  });

  // ---- groups
  function loadGroups() {
    var value = V.text(V.call('getGroupStatus'));
    selectValue(V.$('groupStatus'), value || 'yes');
    var priv = V.json(V.text(V.call('getGroupPriv'))) || {};
    // Without permissions on the server the answer is only an empty range.
    var on = Array.isArray(priv.partuser);
    V.show(V.$('power'), on);
    V.show(V.$('powerOff'), !on);
    if (!on) return;
    selectValue(V.$('groupRange'), V.text(priv.range) || 'all');
    members = priv.partuser.filter(function (m) { return m && m.memberid; });
    memberList.set(members);
    sup = Array.isArray(priv.supgroup) && priv.supgroup[0] ? priv.supgroup[0] : null;
    showSup();
  }
  function showSup() {
    V.$('supName').textContent = sup ? V.text(sup.name) || V.text(sup.jid) || V.text(sup.memberid) : V.t('nobody');
  }
  function drawMember(m, li) {
    li.appendChild(V.el('span', 'name ellipsis grow', V.text(m.name) || V.text(m.memberid)));
    li.appendChild(V.el('span', 'muted small ellipsis', V.text(m.jid)));
    li.appendChild(button('remove', function () {
      members = members.filter(function (x) { return personOf(x) !== personOf(m); });
      memberList.set(members);
    }, 'remove'));
  }
  V.on('GroupStatusSetResult', function (text) {
    if (accepted(text)) selectValue(V.$('groupStatus'), (V.json(text) || {}).STATE);
  });
  V.on('setGroupPermissionResult', function (text) { if (accepted(text)) loadGroups(); });
  V.on('setSupGroupPermissionResult', function (text) { if (accepted(text)) loadGroups(); });

  // ---- locked accounts
  function lockedSupported() { return V.call('getIsLockUser') === 'true'; }
  function refreshLocked() {
    var on = lockedSupported();
    V.show(V.$('lockedOff'), !on);
    V.show(V.$('lockedList'), on);
    V.$('btnUnlockAll').disabled = !on;
    V.$('btnLockedRefresh').disabled = !on;
    if (on) V.call('getAllLockUser');
  }
  function drawLocked(u, li) {
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'name ellipsis', V.text(u.name) || V.text(u.jid)));
    mid.appendChild(V.el('div', 'line2 ellipsis', V.text(u.dept)));
    li.appendChild(mid);
    li.appendChild(V.el('span', 'time', V.text(u.time)));
    li.appendChild(button('unlock', function () {
      V.call('UnLockUser', V.text(u.jid));
      sent();
    }, 'unlock'));
  }
  V.on('getAllLockUserResult', function (text) {
    var o = V.json(text) || {};
    lockedList.set(Array.isArray(o.ITEM) ? o.ITEM.filter(function (u) { return u && u.jid; }) : []);
  });
  V.on('UnLockUserResult', function (text) {
    accepted(text);
    refreshLocked();
  });

  // ---- OA authentication
  function oaSupported() { return V.call('getLoginCheck') === 'true'; }
  function refreshOa() {
    var on = oaSupported();
    V.show(V.$('oaOff'), !on);
    V.show(V.$('oaForm'), on);
    if (on) V.call('GetOaAuth');
  }
  V.on('getOaAuthResult', function (text) {
    var o = V.json(text) || {};
    var item = Array.isArray(o.ITEM) ? o.ITEM[0] : null;
    if (!item) { accepted(text); return; }
    V.$('oaOn').checked = V.text(item.type) === 'yes';
    V.$('oaAddress').value = V.text(item.address);
  });
  V.on('setOaAuthResult', function (text) {
    var o = V.json(text) || {};
    if (accepted(text) && o.type) V.$('oaOn').checked = o.type === 'yes';
  });

  // ---- the administrator's password
  V.on('changePWDResult', function (text) {
    if (!accepted(text)) return;
    ['pwdOld', 'pwdNew', 'pwdAgain'].forEach(function (id) { V.$(id).value = ''; });
  });

  V.start('JSCallAsFunction', function () {
    V.call('loadComplete');
    V.call('show');
    V.$('btnClose').onclick = function () {
      V.confirm(V.t('exit_ask'), function () { V.call('exit'); });
    };

    noticeList = V.list(V.$('noticeList'), { key: function (a) { return a.memberid; }, draw: drawAccount, empty: 'no_senders' });
    memberList = V.list(V.$('groupMembers'), { key: personOf, draw: drawMember, empty: 'nobody' });
    lockedList = V.list(V.$('lockedList'), { key: function (u) { return u.jid; }, draw: drawLocked, empty: 'no_locked' });

    var noticeWho = personField('noticeWho', 'noticeFound');
    V.$('btnNoticeAdd').onclick = function () {
      var p = noticeWho.value();
      if (!p) { status('nobody_chosen', 'error'); return; }
      var l = limits();
      // The client reads the size third and the count fourth.
      V.call('addNoticeAcc', p.jid, l.range, l.size, l.files);
      noticeWho.clear();
      sent();
    };
    V.$('btnNoticePick').onclick = function () {
      chooseFromOrg(function (people) {
        var l = limits();
        var value = accounts.map(function (a) {
          return { memberid: V.text(a.memberid), range: V.text(a.range), filenum: V.text(a.filenum), filesize: V.text(a.filesize) };
        });
        people.forEach(function (p) { value.push({ memberid: p.jid, range: l.range, filenum: l.files, filesize: l.size }); });
        V.call('saveAllNoticeAcc', JSON.stringify({ VALUE: value }));
        sent();
      });
    };
    V.$('btnNoticeRefresh').onclick = refreshAccounts;

    V.$('btnGroupStatus').onclick = function () {
      V.call('setGroupStatus', V.$('groupStatus').value);
      sent();
    };
    personField('groupWho', 'groupFound', function (p) {
      var who = { memberid: '', jid: V.text(p.jid), name: p.name };
      if (!members.some(function (m) { return personOf(m) === personOf(who); })) members.push(who);
      memberList.set(members);
      V.$('groupWho').value = '';
    });
    V.$('btnGroupPerm').onclick = function () {
      V.call('setGroupPermission', V.$('groupRange').value,
             members.map(personOf).join(','));
      sent();
    };
    var supWho = personField('supWho', 'supFound', function (p) {
      sup = { memberid: '', jid: V.text(p.jid), name: p.name };
      showSup();
    });
    V.$('btnSup').onclick = function () {
      V.call('setSupGroupPermission', sup ? personOf(sup) : '');
      supWho.clear();
      sent();
    };

    V.$('btnUnlockAll').onclick = function () {
      V.confirm(V.t('unlock_all_ask'), function () {
        V.call('UnLockAllUser');
        sent();
      });
    };
    V.$('btnLockedRefresh').onclick = refreshLocked;

    V.$('btnOaSave').onclick = function () {
      V.call('SetOaAuth', V.$('oaOn').checked ? 'yes' : 'no', V.$('oaAddress').value.trim());
      sent();
    };
    V.$('btnOaRefresh').onclick = refreshOa;

    V.$('btnPwd').onclick = function () {
      var oldPwd = V.$('pwdOld').value, newPwd = V.$('pwdNew').value;
      if (!oldPwd || !newPwd) { status('pwd_empty', 'error'); return; }
      if (newPwd !== V.$('pwdAgain').value) { status('pwd_mismatch', 'error'); return; }
      V.call('changePWD', oldPwd, newPwd);
      sent();
    };

    V.tabs(V.$('tabs'), function (pane) {
      status('');
      if (pane === 'paneGroups') loadGroups();
      else if (pane === 'paneLocked') refreshLocked();
      else if (pane === 'paneOa') refreshOa();
    }).show('paneNotice');
    refreshAccounts();
    watchOrg();
  });
})();
