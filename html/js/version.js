// Update-information window: the notes the updater wrote into the page.
// Its links open through the client, never in this window.
(function () {
  'use strict';
  var V = window.Vantro;

  V.start('JSCallAsFunction', function () {
    var notes = V.$('notes');
    if (!notes.textContent.trim()) notes.textContent = V.t('update_done');
    notes.addEventListener('click', function (ev) {
      var a = ev.target.closest ? ev.target.closest('a[href]') : null;
      if (!a) return;
      ev.preventDefault();
      var url = a.getAttribute('href');
      if (/^https?:\/\//i.test(url)) V.call('openUrl', url);
    });
    V.$('btnClose').onclick = function () { V.call('exit'); };
    // The window slides in once its page is there.
    V.call('loadComplete');
  });
})();
