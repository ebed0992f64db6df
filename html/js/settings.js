// The settings window: each control names its setting as "group/key"
// (data-setting) and only what changed is saved; hot keys are recorded as
// the keys are pressed; mail accounts are saved, checked and removed one by
// one.
(function () {
  'use strict';
  var V = window.Vantro;
  var loaded = {};   // "group/key" -> value as read
  var shown = {};    // "group/key" -> value its control showed; only changes are saved
  var noTray = false;  // no tray host shows the program ("reinit" says)
  // The OA type codes of each group a user may stop receiving (the mails,
  // notices and pushed messages the client files itself are not among them).
  var OA_GROUPS = {
    1: ['1', '2', '4', '16', '19', '20', '21', '22', '23', '24', '26', '32', '34'],
    2: ['5', '6', '11', '14', '29', '30'],
    3: ['3', '7', '8', '9', '10', '31', '40'],
    4: ['u8', 'nc', '12', '13', '15', '17', '18', '25', '27', '28', '33', '35', '36', '41', '42', '101'],
  };
  // A setting text cannot carry a comma: the codes are joined with ";".
  var OA_SEPARATOR = ';';

  function controls() { return document.querySelectorAll('[data-setting]'); }
  function keyOf(el) { return el.getAttribute('data-setting'); }

  // ---- values of the controls
  function oaTypesValue() {
    var codes = [];
    var boxes = V.$('oaTypes').querySelectorAll('input[data-group]');
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].checked) codes = codes.concat(OA_GROUPS[boxes[i].getAttribute('data-group')]);
    }
    return codes.join(OA_SEPARATOR);
  }
  function setOaTypes(v) {
    var have = {};
    V.text(v).split(/[;,]/).forEach(function (c) { have[c.replace(/^[\s'-]+|[\s'-]+$/g, '')] = true; });
    var boxes = V.$('oaTypes').querySelectorAll('input[data-group]');
    for (var i = 0; i < boxes.length; i++) {
      boxes[i].checked = OA_GROUPS[boxes[i].getAttribute('data-group')].every(function (c) { return have[c]; });
    }
  }
  function valueOf(el) {
    if (el.classList.contains('hotkey')) return V.text(el.getAttribute('data-value'));
    if (el.id === 'oaTypes') return oaTypesValue();
    if (el.type === 'checkbox') {
      // "Don't ask" is the inverse of the stored prompt flag.
      var on = keyOf(el) === 'com/jy_set_loginOutOpenWin' ? !el.checked : el.checked;
      return on ? '1' : '0';
    }
    return el.value.trim();
  }
  function setValue(el, v) {
    v = V.text(v);
    if (el.classList.contains('hotkey')) {
      el.setAttribute('data-value', v);
      el.value = hotKeyText(parseHotKey(v));
    } else if (el.id === 'oaTypes') {
      setOaTypes(v);
    } else if (el.type === 'checkbox') {
      var on = v === '1';
      el.checked = keyOf(el) === 'com/jy_set_loginOutOpenWin' ? !on : on;
    } else {
      el.value = v;
      // A stored value the list does not offer shows its first choice
      // ("0", the built-in browser choice, is the desktop's default browser).
      if (el.tagName === 'SELECT' && el.value !== v) el.selectedIndex = 0;
    }
  }

  // ---- hot keys: "ctrl-shift-alt-code-key", flags "1" or "0"
  function parseHotKey(text) {
    var p = V.text(text).split('-');
    if (p.length < 4) return null;
    return { ctrl: p[0] === '1', shift: p[1] === '1', alt: p[2] === '1', code: Number(p[3]) || 0,
             name: p.slice(4).join('-') };
  }
  function keyName(code, ch) {
    if (code >= 112 && code <= 135) return 'F' + (code - 111);
    if (code === 32) return 'Space';
    ch = V.text(ch).trim();
    return ch ? ch.toUpperCase() : '#' + code;
  }
  function hotKeyText(k) {
    if (!k || !k.code) return '';
    var parts = [];
    if (k.ctrl) parts.push('Ctrl');
    if (k.shift) parts.push('Shift');
    if (k.alt) parts.push('Alt');
    parts.push(keyName(k.code, k.name));
    return parts.join(' + ');
  }
  function sameKeys(a, b) {
    return a && b && a.ctrl === b.ctrl && a.shift === b.shift && a.alt === b.alt && a.code === b.code;
  }
  function hkNote(text) { V.$('hkNote').textContent = V.text(text); }

  // While a hot-key field has the focus the client reports every key
  // pressed ("JyDialogObj_setHotKeysValue"); the last one counts.
  var recording = null;
  function startRecording(el) {
    if (recording === el) return;
    stopRecording();
    recording = el;
    el.classList.add('recording');
    el.placeholder = V.t('set_hk_press');
    hkNote('');
    V.call('setHotKeys');
  }
  function stopRecording() {
    if (!recording) return;
    var el = recording;
    recording = null;
    el.classList.remove('recording');
    el.placeholder = '';
    V.call('unsetHotKeys');
  }
  function recorded(o) {
    var el = recording;
    var k = { ctrl: V.text(o.ctrl) === '1', shift: V.text(o.shift) === '1', alt: V.text(o.alt) === '1',
              code: Number(o.code) || 0 };
    // Tab and Escape leave the field; they are no hot key.
    if (!k.code || k.code === 9 || k.code === 27) return;
    k.name = keyName(k.code, o['char']);
    // A key alone would be taken from every program: Ctrl or Alt, or a
    // function key.
    if (!k.ctrl && !k.alt && !(k.code >= 112 && k.code <= 123)) {
      hkNote(V.t('set_hk_need_mod'));
      return;
    }
    var fields = document.querySelectorAll('input.hotkey');
    for (var i = 0; i < fields.length; i++) {
      if (fields[i] !== el && sameKeys(parseHotKey(fields[i].getAttribute('data-value')), k)) {
        hkNote(V.t('set_hk_in_use') + ' ' + V.text(document.querySelector('label[for="' + fields[i].id + '"]').textContent));
        return;
      }
    }
    hkNote('');
    setValue(el, [k.ctrl ? 1 : 0, k.shift ? 1 : 0, k.alt ? 1 : 0, k.code, k.name].join('-'));
    changed();
  }

  // ---- reading and saving
  function readGroup(group) {
    var o = V.msg(V.text(V.call('get_setting_param', group)))[0] || {};
    Object.keys(o).forEach(function (k) { if (k !== 'pagename') loaded[group + '/' + k] = V.text(o[k]); });
  }
  function showBrowserProgram() { V.show(V.$('browserProgram'), V.$('browserChoice').value === '2'); }
  function reinit(text) {
    var o = V.msg(text)[0] || {};
    // No tray to go to: the close choice's value stays, it only minimises.
    var closeMin = V.$('closeMin');
    noTray = Number(o.noTray) === 1;
    closeMin.setAttribute('data-l', noTray ? 'min_app' : 'min_tray');
    V.applyLabels(closeMin.parentNode);
    stopRecording();
    loaded = {};
    shown = {};
    ['com', 'msg', 'file', 'norvik', 'hotKey'].forEach(readGroup);
    var list = controls();
    for (var i = 0; i < list.length; i++) {
      var key = keyOf(list[i]);
      var v = loaded[key] !== undefined ? loaded[key] : list[i].getAttribute('data-default');
      if (v !== null) setValue(list[i], v);
      shown[key] = valueOf(list[i]);
    }
    showBrowserProgram();
    ['clearNote', 'saveNote', 'hkNote'].forEach(function (id) { V.$(id).textContent = ''; });
    closeMailEditor();
    loadMail();
  }
  function changed() { V.$('saveNote').textContent = ''; }

  // The pane holding el comes to the front.
  function showPaneOf(el) {
    var pane = el.closest('section');
    if (pane) tabs.show(pane.id);
  }
  function refuse(el, label) {
    showPaneOf(el);
    V.alert(V.t(label), function () { el.focus(); });
    return false;
  }

  // Saves what changed; then done() (after the language note when the
  // language changed). False when a value was refused.
  function save(done) {
    var pieces = [];
    var language = false;
    var list = controls();
    for (var i = 0; i < list.length; i++) {
      var key = keyOf(list[i]);
      var v = valueOf(list[i]);
      if (shown[key] === v) continue;
      if (list[i].classList.contains('number') && !/^[1-9]\d{0,3}$/.test(v)) return refuse(list[i], 'set_need_number');
      if ((key === 'file/file_path_val' || key === 'file/attachment_path_val') && v === '') continue;
      pieces.push({ key: key, value: v });
    }
    // A program chosen now needs its path.
    var choice = valueOf(V.$('browserChoice'));
    if (choice === '2' && shown['norvik/choose_browser'] !== choice && !valueOf(V.$('browserPath'))) {
      return refuse(V.$('btnBrowser'), 'set_browser_need_path');
    }
    if (pieces.length) {
      // A comma inside a value travels as "-,".
      V.call('set_setting_param', pieces.map(function (p) {
        return p.key + '/' + p.value.replace(/,/g, '-,');
      }).join(','));
      pieces.forEach(function (p) {
        shown[p.key] = p.value;
        if (p.key === 'com/default_language') language = true;
      });
    }
    V.$('saveNote').textContent = V.t('set_saved');
    // Without a tray, "Log in again" is under the panel's settings button.
    if (language) V.alert(V.t(noTray ? 'set_lang_restart_panel' : 'set_lang_restart'), done);
    else if (done) done();
    return true;
  }

  // ---- mail accounts
  var mailList = null;
  var editing = null;  // the account in the editor; null for a new one
  var DEFAULT_PORTS = { '11': '993', '10': '143', '01': '995', '00': '110' };
  function loadMail() { if (mailList) mailList.set(V.msg(V.text(V.call('get_mail_config')))); }
  function mailNote(label, kind) {
    var n = V.$('mailNote');
    n.textContent = label ? V.t(label) : '';
    n.className = 'small grow' + (kind ? ' ' + kind : '');
  }
  function defaultPort() { return DEFAULT_PORTS[V.$('mailProtocol').value + (V.$('mailSsl').checked ? '1' : '0')]; }
  function protocolChanged() {
    var port = V.$('mailPort').value.trim();
    var known = Object.keys(DEFAULT_PORTS).some(function (k) { return DEFAULT_PORTS[k] === port; });
    if (!port || known) V.$('mailPort').value = defaultPort();
  }
  function editMail(account) {
    editing = account || null;
    var a = account || { useimap: '1', usessl: '1', recvdays: '7' };
    V.$('mailAddress').value = V.text(a.mailaddress);
    // The address names the account: another address is another account.
    V.$('mailAddress').readOnly = !!account;
    V.$('mailPassword').value = '';
    V.$('mailPassword').placeholder = account ? V.t('set_mail_password_kept') : '';
    V.$('mailServer').value = V.text(a.pop3address);
    V.$('mailProtocol').value = V.text(a.useimap) === '1' ? '1' : '0';
    V.$('mailSsl').checked = V.text(a.usessl) === '1';
    V.$('mailPort').value = V.text(a.pop3port) || defaultPort();
    V.$('mailName').value = V.text(a.mailname);
    V.$('mailDays').value = V.text(a.recvdays) || '7';
    mailNote('');
    V.show(V.$('mailAccounts'), false);
    V.show(V.$('mailEdit'), true);
    (account ? V.$('mailPassword') : V.$('mailAddress')).focus();
  }
  function closeMailEditor() {
    editing = null;
    V.show(V.$('mailEdit'), false);
    V.show(V.$('mailAccounts'), true);
  }
  function mailFields() {
    return {
      address: V.$('mailAddress').value.trim(), password: V.$('mailPassword').value,
      server: V.$('mailServer').value.trim(), port: V.$('mailPort').value.trim(),
      name: V.$('mailName').value.trim(), ssl: V.$('mailSsl').checked ? '1' : '0',
      imap: V.$('mailProtocol').value, days: V.$('mailDays').value.trim(),
    };
  }
  // The label of what is wrong with the fields, or ''.
  function mailFault(f) {
    if (!f.address || !f.server || (!editing && !f.password)) return 'set_mail_need';
    if (!/^\d{1,5}$/.test(f.port) || Number(f.port) < 1 || Number(f.port) > 65535) return 'set_mail_bad_port';
    if (!/^[1-9]\d{0,3}$/.test(f.days)) return 'set_need_number';
    return '';
  }
  function testMail() {
    var f = mailFields();
    var fault = mailFault(f);
    if (fault) { mailNote(fault, 'error'); return; }
    mailNote('set_mail_testing');
    V.call('checkMailConfig', f.address, f.password, f.server, f.port, f.ssl, f.imap);
  }
  function saveMail() {
    var f = mailFields();
    var fault = mailFault(f);
    if (fault) { mailNote(fault, 'error'); return; }
    var answer = V.msg(V.text(V.call('saveOrUpdateMailConfig', editing ? V.text(editing.itemid) : '', f.address,
                                      f.password, f.server, f.port, f.name, f.ssl, f.imap, f.days)))[0];
    if (!answer || V.text(answer.resultVal) !== 'true') { mailNote('set_mail_save_failed', 'error'); return; }
    closeMailEditor();
    loadMail();
    mailList.rows().forEach(function (a) { if (V.text(a.mailaddress) === f.address) mailList.select(a.itemid); });
    V.$('saveNote').textContent = V.t('set_mail_saved');
  }
  function deleteMail() {
    var a = mailList.selected();
    if (!a) return;
    V.confirm(V.t('set_mail_delete_ask') + ' ' + V.text(a.mailaddress), function () {
      // Removed on a worker: the row goes from the list now.
      V.call('deleteMailConfig', V.text(a.itemid));
      mailList.remove(a.itemid);
    });
  }

  V.on('reinit', reinit);
  V.on('JyDialogObj_setWindowState', function () {
    stopRecording();
    V.$('clearNote').textContent = '';
  });
  V.on('JyDialogObj_setFileSavePath', function (text) {
    var o = V.msg(text)[0];
    if (o && o.path) { V.$('filePath').value = V.text(o.path); changed(); }
  });
  V.on('JyDialogObj_setAttachmentSavePath', function (text) {
    var o = V.msg(text)[0];
    if (o && o.path) { V.$('attachPath').value = V.text(o.path); changed(); }
  });
  V.on('JyDialogObj_setSeclectBrowerPath', function (text) {
    var o = V.msg(text)[0];
    if (!o || !o.path) return;
    V.$('browserPath').value = V.text(o.path);
    V.$('browserChoice').value = '2';
    showBrowserProgram();
    changed();
  });
  V.on('JyDialogObj_setHotKeysValue', function (text) {
    var o = V.msg(text)[0];
    if (recording && o) recorded(o);
  });
  // The client could not take a hot key: the field shows the one kept.
  V.on('JySetObj_setHotKeyRefused', function (text) {
    var o = V.msg(text)[0];
    if (!o) return;
    var el = document.querySelector('input.hotkey[data-setting="hotKey/' + V.text(o.key).replace(/["\\]/g, '') + '"]');
    if (el && V.text(o.value)) {
      setValue(el, o.value);
      shown[keyOf(el)] = valueOf(el);
    }
    V.$('saveNote').textContent = '';
    V.alert(V.text(o.text));
  });
  V.on('JySetObj_setCleardbSuccess', function () { V.$('clearNote').textContent = V.t('cleared'); });
  // A failed check says why when the client knows: the login refused, no
  // server, or no secure connection.
  var MAIL_FAULTS = { login: 'set_mail_error_login', connect: 'set_mail_error_connect',
    security: 'set_mail_error_security' };
  V.on('JySetObj_checkMailConfigRes', function (text) {
    var o = V.msg(text)[0];
    var ok = !!o && V.text(o.resultVal) === 'ok';
    var fault = !ok && o && MAIL_FAULTS.hasOwnProperty(V.text(o.reason)) ? MAIL_FAULTS[V.text(o.reason)] : 'set_mail_error';
    mailNote(ok ? 'set_mail_ok' : fault, ok ? 'ok' : 'error');
  });

  var tabs = null;
  V.start('JSCallAsFunction', function () {
    tabs = V.tabs(V.$('setNav'), function (pane) { if (pane === 'mail') loadMail(); });
    mailList = V.list(V.$('mailList'), {
      key: function (a) { return a.itemid; },
      draw: function (a, li) {
        var box = V.el('div', 'grow');
        box.appendChild(V.el('div', 'name ellipsis', a.mailaddress));
        box.appendChild(V.el('div', 'line2 ellipsis', [V.text(a.mailname), V.text(a.pop3address),
          V.text(a.useimap) === '1' ? 'IMAP' : 'POP3'].filter(function (s) { return s; }).join(' · ')));
        li.appendChild(box);
      },
      open: editMail,
      empty: 'set_mail_none',
    });

    var fields = document.querySelectorAll('input.hotkey');
    for (var i = 0; i < fields.length; i++) {
      fields[i].addEventListener('focus', function () { startRecording(this); });
      fields[i].addEventListener('click', function () { startRecording(this); });
      fields[i].addEventListener('blur', stopRecording);
      fields[i].addEventListener('keydown', function (ev) {
        if (ev.key === 'Tab') return;
        ev.preventDefault();
        if (ev.key === 'Escape') this.blur();
      });
    }
    V.$('browserChoice').addEventListener('change', showBrowserProgram);
    document.querySelector('.content').addEventListener('change', changed);
    V.$('btnPath').onclick = function () { V.call('setSaveFilePath'); };
    V.$('btnAttachPath').onclick = function () { V.call('setSaveAttachmentPath'); };
    V.$('btnBrowser').onclick = function () { V.call('setSeclectBrowerPath'); };
    V.$('btnClear').onclick = function () { V.call('cleardb'); };
    V.$('btnMailAdd').onclick = function () { editMail(null); };
    V.$('btnMailEdit').onclick = function () { if (mailList.selected()) editMail(mailList.selected()); };
    V.$('btnMailDelete').onclick = deleteMail;
    V.$('mailProtocol').onchange = protocolChanged;
    V.$('mailSsl').onchange = protocolChanged;
    V.$('btnMailTest').onclick = testMail;
    V.$('btnMailSave').onclick = saveMail;
    V.$('btnMailBack').onclick = closeMailEditor;
    V.$('btnApply').onclick = function () { save(); };
    V.$('btnOk').onclick = function () { save(function () { V.call('makesure'); }); };
    V.$('btnCancel').onclick = function () { V.call('exit'); };
    V.$('btnClose').onclick = function () { V.call('exit'); };
    V.call('loadComplete');
  });
})();
