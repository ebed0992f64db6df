// Flows of the settings page (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  // The page with stored settings and mail accounts held by the stand-in.
  async function openSettings(groups, accounts) {
    const mail = accounts || [];
    const p = await openPage('jy_set.html', 'JSCallAsFunction', {
      getLanguageType: 'en_us',
      get_setting_param: (a) => JSON.stringify({ MSG: [Object.assign({ pagename: a[1] }, groups[a[1]] || {})] }),
      get_mail_config: () => JSON.stringify({ MSG: mail }),
      saveOrUpdateMailConfig: (a) => {
        const row = { itemid: a[1] || String(mail.length + 10), mailaddress: a[2], mailpassword: '', pop3address: a[4],
                      pop3port: a[5], mailname: a[6], usessl: a[7], inuse: '1', useimap: a[8], recvdays: a[9] };
        const at = mail.findIndex((m) => m.mailaddress === a[2]);
        if (at >= 0) mail[at] = Object.assign(row, { itemid: mail[at].itemid });
        else mail.push(row);
        return JSON.stringify({ MSG: { resultVal: 'true' } });
      },
    });
    p.client('JYCCALL', 'reinit', { MSG: { noTray: 0 } });
    p.mail = mail;
    return p;
  }
  const key = (p, k) => p.doc.querySelector(`[data-setting="${k}"]`);
  const pane = (p, id) => p.click(p.doc.querySelector(`#setNav [data-pane="${id}"]`));
  const pressOk = (p) => p.click(p.doc.querySelector('.dialog button.primary'));
  const dialogText = (p) => (p.doc.querySelector('.dialog-text') || {}).textContent;

  flow('settings: every kind of control, only changes saved, the browser and folders from the client', async () => {
    const p = await openSettings({
      com: { keepMainWndTop: '0', jy_set_closeType: '1', default_language: 'en_us', select_windows_run: '1' },
      msg: { norvik_set_autoPopWindow: '1', jy_set_autoDispalyTime: '5', saveMessageTime: '7',
             jy_set_autoChatFlashing: '0', jy_set_oaMsgNotRecv: '5;6;11;14;29;30' },
      file: { attachment_path_val: '/home/a/att/' },
      norvik: { choose_browser: '0' },
    }, [{ itemid: '7', mailaddress: 'alice', pop3address: 'localhost', useimap: '1' }]);  // listed beside the controls
    assert.deepStrictEqual(p.named('get_setting_param').map((c) => c[1]), ['com', 'msg', 'file', 'norvik', 'hotKey']);
    // Stored values, and the defaults of what is not stored yet.
    assert.strictEqual(key(p, 'msg/jy_set_autoDispalyTime').value, '5');
    assert.strictEqual(key(p, 'msg/jy_set_autoChatFlashing').checked, false);
    assert.strictEqual(key(p, 'msg/jy_set_autoFlashing').checked, true, 'flashing is on until turned off');
    assert.deepStrictEqual([...p.doc.querySelectorAll('#oaTypes input')].map((b) => b.checked), [false, true, false, false]);
    assert.strictEqual(p.$('browserChoice').value, '1', '"0" is the default browser too');
    assert.ok(p.$('browserProgram').classList.contains('hidden'));
    p.click(p.$('btnApply'));
    assert.strictEqual(p.named('set_setting_param').length, 0, 'nothing changed, nothing saved');
    // The close choice's wording follows the tray; its value does not.
    const closeChoices = () => [...p.$('closeType').options].map((o) => o.value + ' ' + o.textContent);
    assert.deepStrictEqual(closeChoices(), ['1 Minimise to the tray', '0 Exit the program']);
    p.client('JYCCALL', 'reinit', { MSG: { noTray: 1 } });
    assert.deepStrictEqual(closeChoices(), ['1 Minimise', '0 Exit the program']);
    assert.strictEqual(p.$('closeType').value, '1');
    p.click(p.$('btnApply'));
    assert.strictEqual(p.named('set_setting_param').length, 0, 'the stored close type stays');
    p.client('JYCCALL', 'reinit', { MSG: { noTray: 0 } });
    assert.strictEqual(p.$('closeType').options[0].textContent, 'Minimise to the tray');

    pane(p, 'messages');
    key(p, 'msg/norvik_set_autoPopWindow').checked = false;
    p.$('popupTime').value = '12';
    key(p, 'msg/jy_set_autoCollFlashing').checked = false;
    p.doc.querySelector('#oaTypes input[data-group="3"]').checked = true;
    pane(p, 'files');
    p.click(p.$('btnAttachPath'));
    assert.ok(p.named('setSaveAttachmentPath').length);
    p.client('JYCCALL', 'JyDialogObj_setAttachmentSavePath', { MSG: [{ path: '/home/a/mail, files/' }] });
    pane(p, 'browser');
    p.click(p.$('btnBrowser'));
    assert.ok(p.named('setSeclectBrowerPath').length);
    p.client('JYCCALL', 'JyDialogObj_setSeclectBrowerPath', { MSG: [{ path: '/usr/bin/firefox-esr' }] });
    assert.strictEqual(p.$('browserChoice').value, '2', 'a chosen program is the choice');
    assert.ok(!p.$('browserProgram').classList.contains('hidden'));
    p.click(p.$('btnApply'));
    assert.deepStrictEqual(p.last('set_setting_param'), ['set_setting_param', [
      'msg/norvik_set_autoPopWindow/0', 'msg/jy_set_autoDispalyTime/12', 'msg/jy_set_autoCollFlashing/0',
      'msg/jy_set_oaMsgNotRecv/5;6;11;14;29;30;3;7;8;9;10;31;40', 'file/attachment_path_val//home/a/mail-, files/',
      'norvik/choose_browser/2', 'norvik/norvik_file_path_val//usr/bin/firefox-esr'].join(',')]);
    assert.strictEqual(p.$('saveNote').textContent, 'Settings saved');
    assert.strictEqual(p.named('makesure').length, 0, 'Apply keeps the window');

    // A number that is not one is refused and nothing is saved.
    const saves = p.named('set_setting_param').length;
    p.$('keepDays').value = 'ten';
    p.click(p.$('btnOk'));
    assert.strictEqual(p.named('set_setting_param').length, saves);
    assert.strictEqual(dialogText(p), 'Enter a number from 1 to 9999');
    pressOk(p);
    assert.strictEqual(p.named('makesure').length, 0);

    // The language: saved, the restart's way told, then the window goes.
    p.$('keepDays').value = '30';
    pane(p, 'general');
    p.$('default_language').value = 'zh_cn';
    p.click(p.$('btnOk'));
    assert.deepStrictEqual(p.last('set_setting_param'),
      ['set_setting_param', 'com/default_language/zh_cn,msg/saveMessageTime/30']);
    assert.match(dialogText(p), /"Log in again" in the tray menu/);
    assert.strictEqual(p.named('makesure').length, 0, 'not before the note is read');
    pressOk(p);
    assert.strictEqual(p.named('makesure').length, 1);
    p.click(p.$('btnCancel'));
    p.click(p.$('btnClose'));
    assert.strictEqual(p.named('exit').length, 2, 'the client asks before closing');
    pane(p, 'files');
    p.click(p.$('btnPath'));
    p.click(p.$('btnClear'));
    assert.ok(p.named('setSaveFilePath').length && p.named('cleardb').length);
    p.client('JYCCALL', 'JySetObj_setCleardbSuccess', '');
    assert.strictEqual(p.$('clearNote').textContent, 'Cleared');
  });

  flow('settings: hot keys recorded from the client\'s key reports, refused ones kept', async () => {
    const p = await openSettings({ hotKey: { jy_set_hkScreenShot: '1-0-1-88-X', jy_set_hkShowhide: '0-0-1-68-D',
                                             jy_set_hkPanelSwitch: '0-0-1-81-Q', jy_set_hkSendMode: '0' } });
    pane(p, 'hotkeys');
    assert.strictEqual(p.$('hkCapture').value, 'Ctrl + Alt + X');
    assert.strictEqual(p.$('hkRefresh').value, '', 'none stored');
    assert.strictEqual(p.$('sendMode').value, '1', 'the default send mode is Enter');
    const report = (ctrl, shift, alt, code, ch) => p.client('JYCCALL', 'JyDialogObj_setHotKeysValue',
      { MSG: [{ ctrl, shift, alt, code, char: ch }] });

    report('1', '0', '0', 75, 'K');
    assert.strictEqual(p.$('hkShowhide').value, 'Alt + D', 'no report counts before a field records');
    p.$('hkShowhide').focus();
    assert.strictEqual(p.named('setHotKeys').length, 1);
    report('0', '0', '0', 75, 'K');
    assert.strictEqual(p.$('hkNote').textContent, 'A hot key needs Ctrl or Alt, or a function key');
    report('0', '0', '1', 81, 'Q');
    assert.strictEqual(p.$('hkNote').textContent, 'Already used for: Switch the panel mode');
    report('1', '1', '0', 75, 'K');
    assert.strictEqual(p.$('hkShowhide').value, 'Ctrl + Shift + K');
    assert.strictEqual(p.$('hkNote').textContent, '');
    p.$('hkShowhide').blur();
    assert.strictEqual(p.named('unsetHotKeys').length, 1);
    p.$('hkRefresh').focus();
    report('0', '0', '0', 116, ' ');
    p.$('hkRefresh').blur();
    assert.strictEqual(p.$('hkRefresh').value, 'F5');
    p.$('sendMode').value = '2';
    p.click(p.$('btnApply'));
    assert.deepStrictEqual(p.last('set_setting_param'), ['set_setting_param',
      'hotKey/jy_set_hkShowhide/1-1-0-75-K,hotKey/jy_set_hkFreshen/0-0-0-116-F5,hotKey/jy_set_hkSendMode/2']);

    // Another program holds it: the client's words, and the kept key shown.
    p.client('JYCCALL', 'JySetObj_setHotKeyRefused',
      { MSG: { key: 'jy_set_hkShowhide', value: '0-0-1-68-D', text: 'Held by another program' } });
    assert.strictEqual(p.$('hkShowhide').value, 'Alt + D');
    assert.strictEqual(dialogText(p), 'Held by another program');
    pressOk(p);
    p.click(p.$('btnApply'));
    assert.strictEqual(p.named('set_setting_param').length, 1, 'the kept key is what the page shows as saved');
    // Hidden while recording: the client stops reporting.
    p.$('hkCapture').focus();
    p.client('JYCCALL', 'JyDialogObj_setWindowState', { MSG: { state: '1' } });
    assert.strictEqual(p.named('unsetHotKeys').length, 3);
  });

  flow('settings: mail accounts listed, added, tested, changed without their password, removed', async () => {
    const p = await openSettings({}, [{ itemid: '3', mailaddress: 'alice', mailpassword: '', pop3address: 'localhost',
      pop3port: '993', smtpaddress: '', smtpport: '', mailname: 'alice', usessl: '1', inuse: '1', useimap: '1',
      recvdays: '7' }]);
    pane(p, 'mail');
    assert.deepStrictEqual([...p.doc.querySelectorAll('#mailList li[data-key]')].map((li) => li.getAttribute('data-key')), ['3']);

    p.click(p.$('btnMailAdd'));
    assert.ok(p.$('mailAccounts').classList.contains('hidden'));
    assert.strictEqual(p.$('mailPort').value, '993', 'IMAP over TLS by default');
    p.$('mailProtocol').value = '0';
    p.$('mailProtocol').dispatchEvent(new p.w.Event('change'));
    assert.strictEqual(p.$('mailPort').value, '995');
    p.$('mailProtocol').value = '1';
    p.$('mailProtocol').dispatchEvent(new p.w.Event('change'));
    p.$('mailAddress').value = 'bob@example.test';
    p.$('mailServer').value = 'mail.example.test';
    p.click(p.$('btnMailTest'));
    assert.strictEqual(p.$('mailNote').textContent, 'Enter the address, the password and the server');
    assert.strictEqual(p.named('checkMailConfig').length, 0);
    p.$('mailPassword').value = 's3cret, really';
    p.$('mailName').value = 'Work';
    p.click(p.$('btnMailTest'));
    const check = p.last('checkMailConfig');
    assert.deepStrictEqual(check, ['checkMailConfig', 'bob@example.test', 's3cret, really', 'mail.example.test', '993', '1', '1']);
    assert.strictEqual(p.$('mailNote').textContent, 'Testing…');
    p.client('JYCCALL', 'JySetObj_checkMailConfigRes', { MSG: { resultVal: 'error' } });
    assert.strictEqual(p.$('mailNote').textContent, 'The account could not log in');
    // The reason the client gives, in the user's language.
    for (const [reason, note] of [['login', 'The server refused the login name or password'],
      ['connect', 'The mail server could not be reached: check its name and port'],
      ['security', 'No secure connection to the mail server (its certificate is not trusted, or it offers no encryption)'],
      ['toString', 'The account could not log in']]) {
      p.client('JYCCALL', 'JySetObj_checkMailConfigRes', { MSG: { resultVal: 'error', reason } });
      assert.strictEqual(p.$('mailNote').textContent, note, reason);
      assert.ok(p.$('mailNote').classList.contains('error'), reason);
    }
    p.client('JYCCALL', 'JySetObj_checkMailConfigRes', { MSG: { resultVal: 'ok' } });
    assert.strictEqual(p.$('mailNote').textContent, 'The server accepted the account');
    p.click(p.$('btnMailSave'));
    const save = p.last('saveOrUpdateMailConfig');
    assert.deepStrictEqual(save, ['saveOrUpdateMailConfig', '', 'bob@example.test', 's3cret, really', 'mail.example.test',
                                  '993', 'Work', '1', '1', '7']);
    assert.ok(kinds(save).every((k) => k === 'string'));
    assert.ok(p.$('mailEdit').classList.contains('hidden'));
    assert.strictEqual(p.$('saveNote').textContent, 'The mail account is saved');
    const saved = p.doc.querySelector('#mailList li.selected');
    assert.ok(saved && saved.textContent.includes('bob@example.test'), 'the saved account is listed and chosen');

    // Changed: the address stays, the password field is empty and an
    // empty one keeps the saved password.
    p.dblclick(p.doc.querySelector('#mailList li[data-key="3"]'));
    assert.ok(p.$('mailAddress').readOnly);
    assert.strictEqual(p.$('mailPassword').value, '');
    assert.strictEqual(p.$('mailPassword').placeholder, 'Saved; leave empty to keep it');
    p.$('mailDays').value = '30';
    p.click(p.$('btnMailTest'));
    assert.strictEqual(p.last('checkMailConfig')[2], '', 'the client checks with the saved password');
    p.click(p.$('btnMailSave'));
    assert.deepStrictEqual(p.last('saveOrUpdateMailConfig').slice(1, 4), ['3', 'alice', '']);
    assert.strictEqual(p.last('saveOrUpdateMailConfig')[9], '30');

    p.click(p.doc.querySelector('#mailList li[data-key="3"]'));
    p.click(p.$('btnMailDelete'));
    assert.match(dialogText(p), /alice/);
    pressOk(p);
    assert.deepStrictEqual(p.last('deleteMailConfig'), ['deleteMailConfig', '3']);
    assert.strictEqual(p.doc.querySelector('#mailList li[data-key="3"]'), null);
  });
};
