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
    V.$('itemid').textContent = V.text(card.itemid);
    // The presence as every other view shows it (offline too).
    var online = V.text(card.online);
    V.$('online').className = 'dot ' + V.statusWord(online);
    V.$('online').title = V.t(V.statusWord(online));
    var sign = V.text(card.sign || card.mood);
    V.$('sign').textContent = sign;
    V.$('signEdit').value = sign;
    V.$('sign').title = mine ? V.t('edit_sign') : '';
    V.$('sign').classList.toggle('editable', mine);
    ['unitname', 'department', 'position', 'telphone', 'handphone', 'mail'].forEach(function (k) {
      V.$(k).textContent = V.text(card[k]);
    });
    // The unit is given only where the directory has several.
    V.show(V.$('unitLabel'), V.text(card.unitname) !== '');
    V.show(V.$('unitname'), V.text(card.unitname) !== '');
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

  function editSign(on) {
    V.show(V.$('sign'), !on);
    V.show(V.$('signEdit'), on);
    if (on) V.$('signEdit').focus();
  }

  V.start('JSCallAsFunction', function () {
    var skin = V.text(V.call('getskin'));
    if (skin) document.body.setAttribute('data-skin', skin);
    V.$('sign').onclick = function () { if (mine) editSign(true); };
    V.$('signEdit').onkeydown = function (ev) {
      if (ev.key === 'Escape') { editSign(false); return; }
      if (ev.key !== 'Enter') return;
      var text = V.$('signEdit').value.trim();
      V.call('setmood', text);
      V.$('sign').textContent = text;
      editSign(false);
    };
    // The pointer left the card (WebKit tells the root element, not the document).
    document.documentElement.addEventListener('mouseleave', function () { V.call('hideItemInfo'); });
  });
})();
