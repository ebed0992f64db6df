// Flows of the page set in jsdom (the harness is ../page_flows.js).
'use strict';

module.exports = ({ flow, openPage, kinds, assert }) => {
  flow('login: remembered user, server test, login arguments, the client\'s password text', async () => {
    const cfg = {
      SYS: [{ address: [{ ip: 'im.example.test:5222', has_captcha: '1' }], default_address: { ip: 'im.example.test:5222' },
              language: [{ key: 'en_us', value: 'English' }, { key: 'zh_cn', value: 'Chinese' }],
              default_language: 'en_us', select_windows_run: '0', is_first_link_inputip: '0' }],
      USR: [{ select_login: '0', select_password: '1', name: 'alice', password: 'pw1', login_status: '1' }],
    };
    const p = await openPage('login.html', 'JSCallAsFunction',
      { getLanguageType: 'en_us', get: JSON.stringify(cfg), loadComplete: 'Vantro', setsys: 0, login: 0 });
    assert.ok(p.named('showwindows').length, 'asks the client to show the window');
    assert.strictEqual(p.$('name').value, 'alice');
    assert.strictEqual(p.$('password').value, 'pw1');
    assert.strictEqual(p.doc.querySelector('[data-l=login]').textContent, 'Log in');
    assert.ok(!p.$('smsRow').classList.contains('hidden'), 'the SMS step for a server that wants a code');
    p.click(p.$('btnSms'));
    assert.deepStrictEqual(p.last('sendSMSCaptcha'), ['sendSMSCaptcha', 'alice']);
    p.$('smsCode').value = '123456';

    p.click(p.$('btnSettings'));
    p.click(p.$('btnTest'));
    assert.deepStrictEqual(p.last('testip'), ['testip', 'im.example.test', '5222']);
    p.client('CallJsLogin', 'test', '-1');
    assert.match(p.$('testMessage').textContent, /cannot be reached/);
    p.click(p.$('btnBack'));

    p.$('password').value = 'wrong';
    p.click(p.$('btnLogin'));
    assert.deepStrictEqual(p.last('setsys'), ['setsys', 'im.example.test', '5222', 'en_us', '0', '0']);
    const login = p.last('login');
    assert.strictEqual(login.length, 9);
    assert.deepStrictEqual(login.slice(0, 3), ['login', 'alice', 'wrong']);
    assert.deepStrictEqual(kinds(login).slice(4, 8), ['number', 'number', 'number', 'number']);
    assert.strictEqual(login[8], '123456', 'the code goes with the login');
    assert.ok(p.$('btnLogin').disabled, 'no second login while one runs');

    p.client('CallJsLogin', 'passworderror', 'The password is not right');
    assert.strictEqual(p.$('loginMessage').textContent, 'The password is not right');
    assert.ok(!p.$('btnLogin').disabled);
    // The session's detail is a count of failed tries: the page says what happened.
    p.click(p.$('btnLogin'));
    p.client('CallJsLogin', 'passworderror', '1');
    assert.strictEqual(p.$('loginMessage').textContent, 'Wrong user name or password');
    assert.strictEqual(p.$('password').value, '', 'the wrong password is cleared');
    p.client('CallJsLogin', 'login', '101');
    assert.match(p.$('loginMessage').textContent, /already logged in/);
    // A refused certificate is said as the client words it, not by its code;
    // once: a later "-7" without words says the code.
    const why = 'The server\'s certificate is not trusted: ... "ca_file" in jy.cfg.';
    p.client('CallJsLogin', 'certificate', why);
    p.client('CallJsLogin', 'login', '-7');
    assert.strictEqual(p.$('loginMessage').textContent, why);
    p.client('CallJsLogin', 'login', '-7');
    assert.match(p.$('loginMessage').textContent, /-7/);
  });

  flow('login: a remembered server is forgotten from the server settings', async () => {
    let cfg = { SYS: [{ address: [{ ip: 'old.example.test:5222' }, { ip: 'im.example.test:5223' }],
                        default_address: { ip: 'im.example.test:5223' }, language: [], default_language: 'en_us' }],
                USR: [] };
    const p = await openPage('login.html', 'JSCallAsFunction', {
      getLanguageType: 'en_us', get: () => JSON.stringify(cfg), loadComplete: 'Vantro',
      deleteip: (a) => { cfg.SYS[0].address = cfg.SYS[0].address.filter((x) => x.ip !== a[1]); return 0; },
    });
    p.click(p.$('btnSettings'));
    const items = () => [...p.doc.querySelectorAll('#addressList li')].map((li) => li.getAttribute('data-ip'));
    assert.deepStrictEqual(items(), ['old.example.test:5222', 'im.example.test:5223']);
    p.click(p.doc.querySelector('#addressList li[data-ip="old.example.test:5222"] button'));
    assert.deepStrictEqual(p.last('deleteip'), ['deleteip', 'old.example.test:5222']);
    assert.deepStrictEqual(items(), ['im.example.test:5223']);
    p.click(p.doc.querySelector('#addressList li'));
    assert.strictEqual(p.$('host').value, 'im.example.test');
    assert.strictEqual(p.$('port').value, '5223');
  });

  flow('login: a settings file that could not be read is said with the name it was kept under', async () => {
    const word = 'The settings file could not be read. It was kept as /home/a/jy.cfg.broken-20260101-100000 and a fresh one was written.';
    const cfg = {
      SYS: [{ address: [{ ip: 'localhost:40231' }], default_address: { ip: 'localhost:40231' },
              language: [{ key: 'en_us', value: 'English' }], default_language: 'en_us' }],
      USR: [{ name: 'alice', select_login: '1' }], cfg_set_aside: word,
    };
    const p = await openPage('login.html', 'JSCallAsFunction',
      { getLanguageType: 'en_us', get: JSON.stringify(cfg), loadComplete: 'Vantro', setsys: 0, login: 0 });
    assert.strictEqual(p.$('loginMessage').textContent, word);
    assert.strictEqual(p.$('host').value, 'localhost', 'what was kept is filled in');
    assert.strictEqual(p.$('name').value, 'alice');
  });
};
