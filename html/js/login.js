// Login page: remembered users, server address and test, SMS code, login.
(function () {
  'use strict';
  var V = window.Vantro;
  var cfg = { sys: {}, users: [] };
  var busy = false;

  function say(text, cls) {
    var m = V.$('loginMessage');
    m.textContent = text || '';
    m.className = cls || '';
  }
  function setBusy(on) {
    busy = on;
    V.$('btnLogin').disabled = on;
  }

  function readConfig() {
    var root = V.json(V.text(V.call('get'))) || {};
    // An unreadable settings file was kept aside: said with its new name.
    if (V.text(root.cfg_set_aside)) say(V.text(root.cfg_set_aside), 'error');
    cfg.sys = (Array.isArray(root.SYS) && root.SYS[0]) || {};
    cfg.users = Array.isArray(root.USR) ? root.USR : [];
  }

  function splitAddress(text) {
    text = V.text(text);
    var i = text.lastIndexOf(':');
    return i < 0 ? { host: text, port: '' } : { host: text.slice(0, i), port: text.slice(i + 1) };
  }

  function fillServer() {
    var defIp = V.text(cfg.sys.default_address && cfg.sys.default_address.ip);
    var def = splitAddress(defIp);
    // A server that wants a verification code shows the SMS step at once.
    (Array.isArray(cfg.sys.address) ? cfg.sys.address : []).forEach(function (a) {
      if (V.text(a.ip) === defIp && V.text(a.has_captcha) === '1') V.show(V.$('smsRow'), true);
    });
    V.$('host').value = def.host;
    V.$('port').value = def.port || '5222';
    var list = V.$('addresses');
    V.clear(list);
    (Array.isArray(cfg.sys.address) ? cfg.sys.address : []).forEach(function (a) {
      var o = V.el('option');
      o.value = splitAddress(a.ip).host;
      list.appendChild(o);
    });
    fillAddresses();
    var lang = V.$('language');
    V.clear(lang);
    (Array.isArray(cfg.sys.language) ? cfg.sys.language : []).forEach(function (l) {
      var o = V.el('option', '', l.value);
      o.value = l.key;
      lang.appendChild(o);
    });
    lang.value = V.text(cfg.sys.default_language) || V.text(V.call('getLanguageType')) || 'zh_cn';
  }

  // The remembered servers: a click takes one, its × forgets it.
  function fillAddresses() {
    var box = V.$('addressList');
    V.clear(box);
    (Array.isArray(cfg.sys.address) ? cfg.sys.address : []).forEach(function (a) {
      var ip = V.text(a.ip);
      if (!ip) return;
      var li = V.el('li');
      li.setAttribute('data-ip', ip);
      li.appendChild(V.el('span', 'grow ellipsis', ip));
      li.onclick = function () {
        var at = splitAddress(ip);
        V.$('host').value = at.host;
        V.$('port').value = at.port || '5222';
      };
      var del = V.el('button', 'flat small', '×');
      del.title = V.t('delete_server');
      del.onclick = function (ev) {
        ev.stopPropagation();
        if (Number(V.call('deleteip', ip)) !== 0) return;
        readConfig();
        fillServer();
      };
      li.appendChild(del);
      box.appendChild(li);
    });
  }

  function chooseUser(u) {
    V.$('name').value = V.text(u.name);
    V.$('password').value = u.select_password === '1' ? V.text(u.password) : '';
    V.$('remember').checked = u.select_password === '1';
    V.$('autoLogin').checked = u.select_login === '1';
    if (u.login_status) V.$('status').value = u.login_status;
    var chips = V.$('users').children;
    for (var i = 0; i < chips.length; i++)
      chips[i].classList.toggle('selected', chips[i].getAttribute('data-name') === V.text(u.name));
  }

  function fillUsers() {
    var box = V.$('users'), names = V.$('userNames');
    V.clear(box);
    V.clear(names);
    cfg.users.forEach(function (u) {
      var chip = V.el('span', 'user');
      chip.setAttribute('data-name', V.text(u.name));
      chip.appendChild(V.el('span', '', u.name));
      var del = V.el('button', '', '×');
      del.type = 'button';
      del.title = V.t('delete_user');
      del.onclick = function (ev) { ev.stopPropagation(); V.call('deleteusr', V.text(u.name)); };
      chip.appendChild(del);
      chip.onclick = function () { chooseUser(u); };
      box.appendChild(chip);
      var o = V.el('option');
      o.value = V.text(u.name);
      names.appendChild(o);
    });
    if (cfg.users.length) chooseUser(cfg.users[0]);
  }

  function saveServer() {
    var host = V.$('host').value.trim(), port = V.$('port').value.trim();
    if (!host || !/^\d{1,5}$/.test(port)) return false;
    var lang = V.$('language').value || V.lang;
    V.call('setsys', host, port, lang, V.text(cfg.sys.select_windows_run) || '0',
           V.text(cfg.sys.is_first_link_inputip) || '0');
    return true;
  }

  function login() {
    if (busy) return;
    var name = V.$('name').value.trim(), pwd = V.$('password').value;
    if (!name || !pwd) { say(V.t('need_name'), 'error'); return; }
    if (!saveServer()) { showServer(true); return; }
    setBusy(true);
    say(V.t('logging_in'), 'muted');
    V.call('login', name, pwd, '', V.$('remember').checked ? 1 : 0, V.$('autoLogin').checked ? 1 : 0,
           0, Number(V.$('status').value) || 1, V.$('smsCode').value.trim());
  }

  function showServer(on) {
    V.show(V.$('loginForm'), !on);
    V.show(V.$('serverForm'), on);
  }

  // ---- the client's answers
  V.on('test', function (code) {
    var m = V.$('testMessage');
    m.textContent = code === '0' ? V.t('test_ok') : V.t('test_fail');
    m.className = 'small ' + (code === '0' ? 'ok' : 'error');
    V.$('btnTest').disabled = false;
  });
  // Why the server's certificate was refused: said in place of its code.
  var certificateText = '';
  V.on('certificate', function (text) { certificateText = V.text(text); });
  V.on('login', function (code) {
    setBusy(false);
    if (code === '0') { say(''); return; }
    if (code === '-7' && certificateText) { say(certificateText, 'error'); certificateText = ''; return; }
    if (code === '101') say(V.t('already'), 'error');
    else if (code === '-1') say(V.t('unreachable'), 'error');
    else if (code === 'other') say(V.t('unknown_error'), 'error');
    else {
      say(V.t('login_failed') + code, 'error');
      if (code === '9') V.show(V.$('smsRow'), true);
    }
  });
  V.on('passworderror', function (text) {
    setBusy(false);
    // The client's detail is a count of failed tries, not a sentence.
    say(text && !/^\d+$/.test(text) ? text : V.t('wrong_password'), 'error');
    V.$('password').value = '';
    V.$('password').focus();
  });
  V.on('passwordlock', function () { setBusy(false); say(V.t('locked'), 'error'); });
  V.on('relogin', function () {
    setBusy(false);
    say('');
    showServer(false);
    readConfig();
    fillUsers();
  });
  V.on('linkip', function (address) { say(V.t('trying') + ' ' + address, 'muted'); });
  V.on('delete_usr_ok', function () { readConfig(); fillUsers(); });

  V.start('JSCallAsFunction', function () {
    var brand = V.text(V.call('loadComplete'));
    V.$('brand').textContent = brand || 'Vantro';
    document.title = brand || 'Vantro';
    readConfig();
    fillServer();
    fillUsers();
    if (!V.$('host').value) showServer(true);
    V.$('loginForm').onsubmit = function (ev) { ev.preventDefault(); login(); };
    V.$('btnSettings').onclick = function () { showServer(true); };
    V.$('btnBack').onclick = function () {
      if (saveServer()) showServer(false);
      else V.$('testMessage').textContent = V.t('test_fail');
    };
    V.$('btnTest').onclick = function () {
      var host = V.$('host').value.trim(), port = V.$('port').value.trim();
      if (!host || !port) return;
      V.$('btnTest').disabled = true;
      V.$('testMessage').textContent = V.t('testing');
      V.$('testMessage').className = 'small muted';
      V.call('testip', host, port);
    };
    V.$('btnSms').onclick = function () {
      var name = V.$('name').value.trim();
      if (!name) { say(V.t('need_name'), 'error'); return; }
      V.call('sendSMSCaptcha', name);
      say(V.t('sms_sent'), 'muted');
    };
    V.$('btnMin').onclick = function () { V.call('min'); };
    V.$('btnClose').onclick = function () { V.call('close'); };
    V.call('showwindows');
    if (V.$('autoLogin').checked && V.$('password').value && V.$('host').value) login();
  });
})();
