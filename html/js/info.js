// Person card: the client hands the card's text as the call itself.
(function () {
  'use strict';
  var V = window.Vantro;
  var mine = false;

  function showCard(card) {
    card = card || {};
    mine = V.text(card.ismy) === 'true';
    V.clear(V.$('photo'));
    V.$('photo').appendChild(V.avatar(card.photo, card.name));
    V.$('name').textContent = V.text(card.name);
    V.$('sign').textContent = V.text(card.sign || card.mood);
    V.$('signEdit').value = V.text(card.sign || card.mood);
    V.$('sign').title = mine ? V.t('sign') : '';
    ['unitname', 'department', 'position', 'telphone', 'handphone', 'mail'].forEach(function (k) {
      V.$(k).textContent = V.text(card[k]);
    });
    V.show(V.$('signEdit'), false);
    V.show(V.$('sign'), true);
  }

  // setPersonInfo('<card text>') or, for a named call, setPersonInfo('Name').
  window.setPersonInfo = function (text) {
    text = V.text(text);
    var o = V.json(text);
    if (o) { showCard(V.msg(o)[0]); return; }
    V.dispatch(text);
  };

  V.start('JSCallAsFunction', function () {
    V.$('sign').onclick = function () {
      if (!mine) return;
      V.show(V.$('sign'), false);
      V.show(V.$('signEdit'), true);
      V.$('signEdit').focus();
    };
    V.$('signEdit').onkeydown = function (ev) {
      if (ev.key !== 'Enter') return;
      var text = V.$('signEdit').value.trim();
      V.call('setmood', text);
      V.$('sign').textContent = text;
      V.show(V.$('signEdit'), false);
      V.show(V.$('sign'), true);
    };
    document.addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
  });
})();
