// Pushed-message window: a message of the cloud service, its links opened
// by the client in the user's browser.
(function () {
  'use strict';
  var V = window.Vantro;

  function openLink(url) { V.call('openUrl', url); }

  // {"MSG":{"title","body","subscript"}}: shown as text.
  V.on('Set_Push_Msg', function (text) {
    var m = V.msg(text)[0] || {};
    V.$('title').textContent = V.text(m.title) || V.t('push_title');
    var body = V.$('body');
    V.clear(body);
    V.richText(body, m.body, openLink);
    body.scrollTop = 0;
    V.$('subscript').textContent = V.text(m.subscript);
  });

  V.start('JSCallAsFunction', function () {
    V.$('btnClose').onclick = function () { V.call('exit'); };
    V.call('loadComplete');
  });
})();
