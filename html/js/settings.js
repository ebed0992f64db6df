// Main settings: each control names its setting as "group/key".
(function () {
  'use strict';
  var V = window.Vantro;
  var loaded = {};   // "group/key" -> value as read
  var shown = {};    // "group/key" -> value its control showed; only changes are saved

  function controls() { return document.querySelectorAll('[data-key]'); }
  function valueOf(el) {
    if (el.type === 'checkbox') {
      // "Don't ask" is the inverse of the stored prompt flag.
      var on = el.getAttribute('data-key') === 'com/jy_set_loginOutOpenWin' ? !el.checked : el.checked;
      return on ? '1' : '0';
    }
    return el.value.trim();
  }
  function setValue(el, v) {
    v = V.text(v);
    if (el.type === 'checkbox') {
      var on = v === '1';
      el.checked = el.getAttribute('data-key') === 'com/jy_set_loginOutOpenWin' ? !on : on;
    } else {
      el.value = v;
    }
  }

  function readGroup(group) {
    var o = V.msg(V.text(V.call('get_setting_param', group)))[0] || {};
    Object.keys(o).forEach(function (k) { if (k !== 'pagename') loaded[group + '/' + k] = V.text(o[k]); });
  }
  function reinit() {
    loaded = {};
    shown = {};
    ['com', 'msg', 'file', 'hotKey'].forEach(readGroup);
    var list = controls();
    for (var i = 0; i < list.length; i++) {
      var key = list[i].getAttribute('data-key');
      if (loaded[key] !== undefined) setValue(list[i], loaded[key]);
      shown[key] = valueOf(list[i]);
    }
    V.$('clearNote').textContent = '';
  }

  function save() {
    var pieces = [];
    var list = controls();
    for (var i = 0; i < list.length; i++) {
      var key = list[i].getAttribute('data-key');
      var v = valueOf(list[i]);
      if (key === 'msg/saveMessageTime' && !/^\d+$/.test(v)) continue;
      if (key === 'file/file_path_val' && v === '') continue;
      if (shown[key] === v) continue;
      // A comma inside a value travels as "-,".
      pieces.push(key + '/' + v.replace(/,/g, '-,'));
      shown[key] = v;
    }
    if (pieces.length) V.call('set_setting_param', pieces.join(','));
    V.call('makesure');
  }

  V.on('reinit', reinit);
  V.on('JyDialogObj_setWindowState', function (text) {
    var o = V.msg(text)[0] || {};
    if (V.text(o.state) === '1') V.$('clearNote').textContent = '';
  });
  V.on('JyDialogObj_setFileSavePath', function (text) {
    var o = V.msg(text)[0];
    if (o && o.path) V.$('filePath').value = V.text(o.path);
  });
  V.on('JySetObj_setCleardbSuccess', function () { V.$('clearNote').textContent = V.t('cleared'); });

  V.start('JSCallAsFunction', function () {
    var tabs = document.querySelectorAll('nav button');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].onclick = function () {
        for (var j = 0; j < tabs.length; j++) {
          tabs[j].classList.toggle('active', tabs[j] === this);
          V.$(tabs[j].getAttribute('data-section')).classList.toggle('hidden', tabs[j] !== this);
        }
      };
    }
    V.$('btnPath').onclick = function () { V.call('setSaveFilePath'); };
    V.$('btnClear').onclick = function () { V.call('cleardb'); };
    V.$('btnSave').onclick = save;
    V.$('btnCancel').onclick = function () { reinit(); V.call('exit'); };
    V.$('btnClose').onclick = function () { V.call('exit'); };
    V.call('loadComplete');
  });
})();
