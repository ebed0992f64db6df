// The group information editor: name, description, public flag and photo
// of one group. A photo chosen in the file dialog goes up at once; saving
// sends the information with the new photo's id.
(function () {
  'use strict';
  var V = window.Vantro;
  var ANSWER_MS = 15000;
  var UPLOAD_MS = 60000;

  var groupId = '';
  var found = false;       // the store has the group
  var shownPhoto = '';     // what the photo shows (a local path)
  var newPhoto = '';       // the uploaded photo's id, sent with the save
  var uploading = false, saving = false, groupsOff = false;
  var timer = null;

  function status(key, cls) {
    var s = V.$('status');
    s.textContent = key ? V.t(key) : '';
    s.className = 'small grow' + (cls ? ' ' + cls : '');
  }
  function state(up, save) {
    uploading = up;
    saving = save;
    if (timer) { clearTimeout(timer); timer = null; }
    V.$('btnSave').disabled = !found || uploading || saving || groupsOff;
    V.$('btnPhoto').disabled = !found || uploading || saving || groupsOff;
  }
  function wait(ms, key) {
    timer = setTimeout(function () { timer = null; state(false, false); status(key, 'error'); }, ms);
  }
  function showPhoto(path) {
    shownPhoto = V.text(path);
    var box = V.$('photo');
    V.clear(box);
    // A page-set picture (no photo yet) shows the name's first letter.
    var a = V.avatar(shownPhoto, V.$('groupName').value);
    while (a.firstChild) box.appendChild(a.firstChild);
  }

  function reset() {
    groupId = '';
    found = false;
    newPhoto = '';
    V.$('groupName').value = '';
    V.$('groupMood').value = '';
    V.$('groupPublic').checked = false;
    showPhoto('');
    status('');
    state(false, false);
  }
  function load() {
    var o = V.json(V.text(V.call('getGroupInfo')));
    found = !!o;
    if (!o) { status('group_missing', 'error'); state(false, false); return; }
    V.$('groupName').value = V.text(o.name);
    V.$('groupMood').value = V.text(o.description);
    V.$('groupPublic').checked = V.text(o.groupType) === '1';
    showPhoto(o.photo);
    status('');
    state(false, false);
  }
  function save() {
    var name = V.$('groupName').value.trim();
    if (!name) { status('need_group_name', 'error'); V.$('groupName').focus(); return; }
    state(false, true);
    status('saving');
    // An empty photo keeps the group's own.
    V.call('saveGroupInfo', name, V.$('groupPublic').checked ? '1' : '0', V.$('groupMood').value.trim(), newPhoto);
    wait(ANSWER_MS, 'no_answer');
  }

  V.on('JyDialogObj_reload', reset);
  V.on('JyDialogObj_loadDataStart', function (text) {
    var o = V.msg(text)[0];
    if (!o || V.text(o.groupid) === '') return;
    reset();
    groupId = V.text(o.groupid);
    load();
  });
  // The file the user chose: shown, and sent up at once.
  V.on('JyDialogObj_setGroupPhoto', function (text) {
    var o = V.msg(text)[0];
    if (!o || !o.photo || !found) return;
    var before = shownPhoto;
    showPhoto(o.photo);
    V.$('photo').setAttribute('data-before', before);
    state(true, false);
    status('uploading_photo');
    V.call('uploadPhoto', V.text(o.photo));
    wait(UPLOAD_MS, 'photo_failed');
  });
  V.on('JyDialogObj_setGroupPhotoResult', function (text) {
    var o = V.msg(text)[0] || {};
    var result = V.text(o.result);
    state(false, false);
    if (result === '' || result === 'error') {
      showPhoto(V.$('photo').getAttribute('data-before'));
      status('photo_failed', 'error');
      return;
    }
    newPhoto = result;
    status('photo_uploaded', 'ok');
  });
  V.on('JyDialogObj_setSaveResult', function (text) {
    var o = V.msg(text)[0] || {};
    if (!saving) return;
    state(false, false);
    if (V.text(o.result) === '0') {
      status('saved', 'ok');
      V.call('exit');
    } else {
      status('save_failed', 'error');
    }
  });
  V.on('JyObject_setGroupStatus', function (text) {
    var o = V.msg(text)[0] || {};
    groupsOff = V.text(o.msgType) === 'no';
    V.show(V.$('groupsOff'), groupsOff);
    state(uploading, saving);
  });
  V.on('relogin', reset);

  V.start('JSCallAsFunction', function () {
    document.body.setAttribute('data-skin', V.text(V.call('getskin')));
    V.$('btnPhoto').onclick = function () { V.call('selectGroupPhoto'); };
    V.$('btnSave').onclick = function () { if (!saving && !uploading) save(); };
    V.$('btnCancel').onclick = function () { V.call('cancleGroupInfo'); };
    V.$('btnClose').onclick = function () { V.call('exit'); };
    V.$('btnMin').onclick = function () { V.call('wndMin'); };
    reset();
    V.call('loadComplete');
  });
})();
