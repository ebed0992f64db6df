// Warning box: one text, OK (and Cancel for a confirmation); tip types 5
// and 6 also ask whether closing exits or minimises.
(function () {
  'use strict';
  var V = window.Vantro;
  var tipType = 0;
  var answered = false;

  function answer(value) {
    if (answered) return;
    answered = true;
    if (value === 'ok' && (tipType === 5 || tipType === 6)) {
      var exit = document.querySelector('input[name=choice]:checked');
      V.call('setResult', 'ok', exit ? exit.value : 'min', V.$('again').checked ? '1' : '0');
    } else {
      V.call('setResult', value);
    }
  }

  V.on('JyToTipObj_setNewTip', function (text) {
    var tip = V.msg(text)[0];
    if (!tip) return;
    answered = false;
    tipType = Number(tip.tipType) || 0;
    V.$('text').textContent = V.text(tip.showTitle);
    V.show(V.$('btnCancel'), tip.showModlue !== 'alert');
    V.$('choice').classList.toggle('hidden', !(tipType === 5 || tipType === 6));
    // Without a tray the program is minimised, not put in one.
    var minLabel = document.querySelector('input[name=choice][value=min] + span');
    if (minLabel) minLabel.textContent = V.t(tip.noTray ? 'min_app' : 'min_tray');
    // Type 5 comes when closing exits now, type 6 when it minimises.
    var pick = document.querySelector('input[name=choice][value=' + (tipType === 5 ? 'exit' : 'min') + ']');
    if (pick) pick.checked = true;
    // The text's own height, not the window's the box fills now.
    var box = V.$('tip');
    box.style.height = 'auto';
    var height = Math.ceil(box.getBoundingClientRect().height) + 4;
    box.style.height = '';
    V.call('toolTipHeight', Math.max(120, height));
    V.$('btnOk').focus();
  });

  V.start('JSCallAsCreateWarnFunction', function () {
    V.$('btnOk').onclick = function () { answer('ok'); };
    V.$('btnCancel').onclick = function () { answer('cancle'); };
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape') answer('cancle');
      else if (ev.key === 'Enter') answer('ok');
    });
    V.call('loadComplete');
  });
})();
