// About window: the client's and the servers' versions.
(function () {
  'use strict';
  var V = window.Vantro;
  var ROWS = [['vantro_ver', 'ver_client'], ['oa_server_ver', 'ver_oa_server'], ['oa_build_id', 'ver_oa_build'],
              ['oa_product_edition', 'ver_edition'], ['jy_build_id', 'ver_im_build']];

  // The versions come as the answer of "loadComplete": {"VER":[{...}]}.
  function show(text) {
    var o = V.json(V.text(text));
    var ver = (o && Array.isArray(o.VER) && o.VER[0]) || {};
    var dl = V.$('versions');
    V.clear(dl);
    ROWS.forEach(function (r) {
      var value = V.text(ver[r[0]]);
      // A server that never said leaves its row out; the client's always stands.
      if (!value && r[0] !== 'vantro_ver') return;
      var dd = V.el('dd', '', value || '—');
      dd.id = 'ver_' + r[0];
      dl.appendChild(V.el('dt', '', V.t(r[1])));
      dl.appendChild(dd);
    });
  }
  function close() { V.call('exit'); }

  // The window's dispatcher; the client calls no page function here.
  window.setPersonInfo = V.dispatch;

  V.start('JSCallAsFunction', function () {
    show(V.call('loadComplete'));
    V.$('btnClose').onclick = close;
    V.$('btnOk').onclick = close;
    document.addEventListener('keydown', function (ev) { if (ev.key === 'Escape') close(); });
    // Shown again after another login: the servers may differ.
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden) show(V.call('loadComplete'));
    });
  });
})();
